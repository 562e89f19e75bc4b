// The scenario format as a JSON Schema (draft 2020-12): docs/scenario.schema.json is this
// schema, written out by `replay-host schema`, and a test keeps the two the same. The
// reply of each function is the response struct of the plug-in's catalogue, its fields
// from the struct's own field list, so a new field reaches the schema by itself.
//
// What the schema cannot say, and only `--check` finds (docs/scenario.md lists them):
// a relative time or a number past its field's range once resolved, a number written
// with a fraction part of zero (1.0, which JSON Schema counts as an integer), a
// relative-time term above 10^12, a uniform latency whose first bound is above its second.
#pragma once

#include <nlohmann/json.hpp>

namespace sim {

nlohmann::ordered_json ScenarioSchema();

}  // namespace sim
