// docs/scenario.schema.json is the schema the simulator makes from its own format and the
// catalogue's structs (`replay-host schema`): a struct's new field, or a new key of the
// format, changes the one and must be written to the other.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "sim/scenario_schema.h"

namespace {

TEST(ScenarioSchema, TheShippedFileIsTheSchemaOfTheFormat) {
  std::ifstream file(std::string(REPLAY_DOCS_DIR) + "/scenario.schema.json", std::ios::binary);
  ASSERT_TRUE(file.good());
  std::ostringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), sim::ScenarioSchema().dump(2) + "\n")
      << "write it anew: replay-host schema > docs/scenario.schema.json";
}

TEST(ScenarioSchema, EveryFunctionsReplyHasItsStructsFields) {
  const nlohmann::ordered_json schema = sim::ScenarioSchema();
  const auto& services = schema["properties"]["services"]["properties"];
  // One entry per function of the catalogue.
  ASSERT_EQ(services.size(), replay::catalogue::kServiceCallCount);
  replay::catalogue::ForEachServiceCall(
      [&services](const auto& call) { EXPECT_TRUE(services.contains(call.function)) << call.function; });
  const auto& living = services["getLivingInfo"]["properties"]["reply"]["properties"];
  for (const char* field : {"isLiving", "detail", "extra", "field3", "text4"}) EXPECT_TRUE(living.contains(field)) << field;
  const auto& line = living["detail"]["properties"]["streamInfoList"]["items"]["properties"];
  EXPECT_TRUE(line.contains("priority"));
  EXPECT_TRUE(line.contains("map25"));
  EXPECT_EQ(living["isLiving"]["anyOf"][0]["maximum"], 2147483647);
  EXPECT_EQ(services["getHighlightReplay"]["properties"]["reply"]["properties"]["items"]["items"]["properties"]
                ["eventTime"]["anyOf"][0]["maximum"],
            9223372036854775807);
}

}  // namespace
