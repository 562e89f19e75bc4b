// docs/messages.md against what the plug-in does: one section per row of the catalogue
// with its answer's way; every documented parameter read by message_params.cpp with its
// type, whether it is required and its default, and no parameter left out; every key of
// every example answer (and of the answer tables) a key of the record that answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <type_traits>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "hex_bytes.h"
#include "json/documents.h"
#include "json/json_text.h"
#include "json/result_records.h"
#include "message_params.h"
#include "protocol/live_expand_info.h"
#include "replay_flows.h"

namespace {

using nlohmann::json;

struct Param {
  std::string key;
  std::string type;
  std::string default_value;  // "required", or the default in backticks
};

struct Section {
  int64_t id = 0;
  std::string name;
  std::string answer;  // the text after "Answer: "
  std::vector<Param> params;
  std::vector<std::string> table_keys;  // the keys the answer tables name
  std::optional<std::string> params_example;
  std::optional<json> answer_example;
  std::vector<std::string> payloads;
};

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(' ');
  const size_t end = text.find_last_not_of(' ');
  return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> out;
  std::stringstream in(row.substr(1));
  std::string cell;
  while (std::getline(in, cell, '|')) out.push_back(Trim(cell));
  return out;
}

std::vector<std::string> Backticked(const std::string& text) {
  std::vector<std::string> out;
  static const std::regex quoted("`([^`]+)`");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), quoted); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

std::vector<Section> ReadPage() {
  std::ifstream file(std::string(REPLAY_DOCS_DIR) + "/messages.md", std::ios::binary);
  EXPECT_TRUE(file.good()) << "no docs/messages.md";
  std::vector<Section> sections;
  std::string line;
  std::string table;  // the header's first cell of the table being read
  std::string block;  // the info string of the fenced block being read, "" outside
  std::string body;
  static const std::regex heading("^## ([0-9]+) · (.+)$");
  while (std::getline(file, line)) {
    if (!block.empty()) {
      if (line == "```") {
        Section& s = sections.back();
        if (block == "json params") s.params_example = body;
        if (block == "json answer") s.answer_example = json::parse(body);
        if (block == "hex payload") s.payloads.push_back(body);
        block.clear();
        body.clear();
      } else {
        body += line + "\n";
      }
      continue;
    }
    std::smatch match;
    if (std::regex_match(line, match, heading)) {
      sections.push_back({});
      sections.back().id = std::stoll(match[1]);
      sections.back().name = match[2];
      continue;
    }
    if (sections.empty()) continue;
    Section& s = sections.back();
    if (line.rfind("```", 0) == 0 && line.size() > 3) {
      block = line.substr(3);
    } else if (line.rfind("Answer: ", 0) == 0) {
      s.answer = line.substr(8);
    } else if (line.rfind("|", 0) == 0) {
      const std::vector<std::string> cells = Cells(line);
      if (cells.empty()) continue;
      if (table.empty()) {
        table = cells[0];
      } else if (cells[0].rfind("--", 0) != 0) {
        if (table == "Parameter") {
          EXPECT_EQ(cells.size(), 4u) << line;
          const std::vector<std::string> key = Backticked(cells[0]);
          EXPECT_EQ(key.size(), 1u) << line;
          if (key.size() == 1 && cells.size() >= 3) s.params.push_back({key[0], cells[1], cells[2]});
        } else {
          for (const std::string& key : Backticked(cells[0])) s.table_keys.push_back(key);
        }
      }
    } else {
      table.clear();
    }
  }
  return sections;
}

// ---- The parameters, as the reader gives them (the test's own names for them) -------

json Values(const replay::TimeWindowParams& p) { return {{"start_time", p.start_time}, {"end_time", p.end_time}}; }
json Values(const replay::HeatCurveParams& p) {
  return {{"start_time", p.start_time}, {"end_time", p.end_time}, {"interval", p.interval}};
}
json Values(const replay::AllReplayInfoParams& p) {
  return {{"material_id", p.material_id}, {"type", p.type}, {"seek_time_stamp", p.seek_time_stamp},
          {"req_end_time", p.req_end_time}};
}
json Values(const replay::UpdateReplayInfoParams& p) {
  return {{"material_id", p.material_id}, {"req_start_time", p.req_start_time}, {"req_end_time", p.req_end_time}};
}

template <class P>
void CheckParameters(const Section& s) {
  if constexpr (std::is_same_v<P, replay::NoParams> || std::is_same_v<P, replay::BarrageSoaringPayload>) {
    EXPECT_TRUE(s.params.empty()) << s.id << " reads no parameters";
  } else {
    std::set<std::string> documented;
    for (const Param& p : s.params) documented.insert(p.key);
    std::set<std::string> read;
    const json defaults = Values(P{});
    for (const auto& item : defaults.items()) read.insert(item.key());
    EXPECT_EQ(documented, read) << s.id << ": the parameters documented and those read";
    ASSERT_TRUE(s.params_example.has_value()) << s.id;
    const json example = json::parse(*s.params_example);
    const std::optional<P> record = replay::ReadParams<P>(s.params_example->c_str());
    ASSERT_TRUE(record.has_value()) << s.id;
    for (const auto& item : example.items()) EXPECT_EQ(Values(*record)[item.key()], item.value()) << s.id << " " << item.key();
    for (const Param& p : s.params) {
      SCOPED_TRACE(std::to_string(s.id) + " " + p.key);
      json without = example;
      without.erase(p.key);
      const std::optional<P> missing = replay::ReadParams<P>(without.dump().c_str());
      if (p.default_value == "required") {
        EXPECT_FALSE(missing.has_value());
      } else {
        ASSERT_TRUE(missing.has_value());
        const std::vector<std::string> value = Backticked(p.default_value);
        ASSERT_EQ(value.size(), 1u) << p.default_value;
        EXPECT_EQ(Values(*missing)[p.key], json::parse(value[0]));
      }
      // The type: how a value of each kind is read.
      json with = example;
      if (p.type == "string") {
        with[p.key] = "x";
        EXPECT_EQ(Values(*replay::ReadParams<P>(with.dump().c_str()))[p.key], "x");
      } else {
        const uint64_t big = (uint64_t{1} << 32) + 5;
        with[p.key] = big;
        const json got = Values(*replay::ReadParams<P>(with.dump().c_str()))[p.key];
        if (p.type == "unsigned 32-bit integer") {
          EXPECT_EQ(got, 5u);
        } else {
          EXPECT_EQ(p.type, "unsigned 64-bit integer");
          EXPECT_EQ(got, big);
        }
        with[p.key] = -1;
        EXPECT_EQ(Values(*replay::ReadParams<P>(with.dump().c_str()))[p.key],
                  p.type == "unsigned 32-bit integer" ? json(uint32_t{0xFFFFFFFF}) : json(~uint64_t{0}));
      }
    }
  }
}

// ---- The answers: the records' objects, each list with one element ------------------

template <class Member, class = void>
struct IsReference : std::false_type {};
template <class Referred>
struct IsReference<std::reference_wrapper<Referred>> : std::true_type {};

// Every list of `value` one element long, down to the records it holds.
template <class Value>
void GrowLists(Value& value);
template <class Member>
void GrowMember(Member& member) {
  if constexpr (LocalJsonStruct::HasFields<Member>::value) GrowLists(member);
}
template <class Item>
void GrowMember(std::vector<Item>& items) {
  items.resize(1);
  GrowMember(items[0]);
}
template <class Value>
void GrowLists(Value& value) {
  LocalJsonStruct::ForEachField<Value>([&value](const auto& field) {
    if constexpr (!IsReference<typename std::decay_t<decltype(field)>::Type>::value) GrowMember(value.*field.member);
  });
}

template <class Record, class = void>
struct ReferredRecord {
  using type = void;
};
template <class Record>
struct ReferredRecord<Record, std::enable_if_t<IsReference<decltype(Record::data)>::value>> {
  using type = std::remove_const_t<typename decltype(Record::data)::type>;
};

// The object of the record a row's answer is written from; a document is made from its
// record (its member `data`), grown first.
template <class Record>
json ObjectOf() {
  json out;
  if constexpr (!std::is_void<typename ReferredRecord<Record>::type>::value) {
    typename ReferredRecord<Record>::type data;
    GrowLists(data);
    Record record(data);
    to_json(out, record);
  } else {
    Record record;
    GrowLists(record);
    to_json(out, record);
  }
  return out;
}

json RecordObject(int64_t id) {
  json out;
  bool found = false;
  replay::catalogue::ForEachMessage([&](const auto& row) {
    using Record = typename std::decay_t<decltype(row)>::Record;
    if constexpr (!std::is_void<Record>::value) {
      if (row.id == id) {
        out = ObjectOf<Record>();
        found = true;
      }
    }
  });
  if (!found) ADD_FAILURE() << "no row of the catalogue answers message " << id << " with a record";
  return out;
}

// Every key path of a value: "data.living_info.valid", a list's elements as "list[]".
void Keys(const json& value, const std::string& path, std::set<std::string>& out) {
  if (value.is_object()) {
    for (const auto& item : value.items()) {
      const std::string child = path.empty() ? item.key() : path + "." + item.key();
      out.insert(child);
      Keys(item.value(), child, out);
    }
  } else if (value.is_array()) {
    for (const json& element : value) Keys(element, path + "[]", out);
  }
}

// The typed rows of the catalogue, each with its parameter record.
constexpr auto kRows = replay::catalogue::kMessages;

TEST(MessagesDoc, OneSectionPerCatalogueRowWithItsWayOfAnswering) {
  const std::vector<Section> sections = ReadPage();
  ASSERT_EQ(sections.size(), std::size(replay::catalogue::kHostMessages));
  for (size_t i = 0; i < sections.size(); ++i) {
    const replay::catalogue::HostMessage& row = replay::catalogue::kHostMessages[i];
    EXPECT_EQ(sections[i].id, row.id);
    EXPECT_EQ(sections[i].name, row.name);
    const std::string answer = row.answer == replay::catalogue::Answer::kReplyCallback ? "the message's callback."
                               : row.answer == replay::catalogue::Answer::kNotification
                                   ? "notification " + std::to_string(row.notification) + "."
                                   : "none.";
    EXPECT_EQ(sections[i].answer, answer) << row.id;
  }
}

TEST(MessagesDoc, EveryParameterAsTheReaderReadsIt) {
  const std::vector<Section> sections = ReadPage();
  EXPECT_EQ(std::tuple_size_v<decltype(kRows)>, std::size(replay::catalogue::kHostMessages));
  size_t checked = 0;
  std::apply(
      [&](const auto&... row) {
        const auto check = [&](const auto& typed) {
          using Params = typename std::decay_t<decltype(typed)>::Params;
          for (const Section& s : sections) {
            if (s.id != typed.id) continue;
            CheckParameters<Params>(s);
            ++checked;
          }
        };
        (check(row), ...);
      },
      kRows);
  EXPECT_EQ(checked, sections.size());
}

TEST(MessagesDoc, EveryAnswerKeyIsAKeyOfTheRecordThatAnswers) {
  for (const Section& s : ReadPage()) {
    SCOPED_TRACE(s.id);
    const replay::catalogue::HostMessage* row = replay::catalogue::FindHostMessage(s.id);
    ASSERT_NE(row, nullptr);
    if (row->answer == replay::catalogue::Answer::kNone) {
      EXPECT_FALSE(s.answer_example.has_value());
      EXPECT_TRUE(s.table_keys.empty());
      continue;
    }
    ASSERT_TRUE(s.answer_example.has_value());
    std::set<std::string> documented;
    std::set<std::string> written;
    Keys(*s.answer_example, "", documented);
    Keys(RecordObject(s.id), "", written);
    EXPECT_EQ(documented, written);
    ASSERT_FALSE(s.table_keys.empty());
    std::set<std::string> top;
    for (const std::string& key : written) top.insert(key);
    for (const std::string& key : s.table_keys) EXPECT_EQ(top.count(key), 1u) << "the table names " << key;
    // Every top-level key is in the table.
    const json record = RecordObject(s.id);
    for (const auto& item : record.items()) {
      bool named = false;
      for (const std::string& key : s.table_keys) named = named || key == item.key() || key.rfind(item.key() + ".", 0) == 0;
      EXPECT_TRUE(named) << item.key();
    }
  }
}

TEST(MessagesDoc, ThePushExamplesAreMomentsAsThePluginReadsThem) {
  size_t payloads = 0;
  for (const Section& s : ReadPage()) {
    const replay::catalogue::HostMessage* row = replay::catalogue::FindHostMessage(s.id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(!s.payloads.empty(), row->answer == replay::catalogue::Answer::kNone) << s.id;
    for (const std::string& hex : s.payloads) {
      const std::vector<char> bytes = testsupport::Bytes(hex);
      ZELK::LiveExpandInfo info;
      taf::JceReader reader(bytes.data(), bytes.size());
      info.readFrom(reader);
      EXPECT_EQ(reader.position(), bytes.size()) << hex;
      EXPECT_FALSE(info.barrageSoaringList.empty()) << hex;
      ++payloads;
    }
  }
  EXPECT_EQ(payloads, 2u);
}

}  // namespace
