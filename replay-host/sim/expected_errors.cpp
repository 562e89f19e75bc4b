/*
 * Keeps the scenario's expected error lines twice, as a map that Why searches by exact text and as
 * a list in order.
 */
#include "sim/expected_errors.h"

namespace sim {

void ExpectedErrors::Read(const nlohmann::ordered_json& start) {
  if (!start.contains("expected_errors") || !start["expected_errors"].is_array()) return;
  for (const nlohmann::ordered_json& line : start["expected_errors"]) {
    if (!line.is_object()) continue;
    // For a repeated text the map keeps the last reason, while lines_ keeps each entry.
    why_[line.value("text", "")] = line.value("why", "");
    lines_.emplace_back(line.value("text", ""), line.value("why", ""));
  }
}

const std::string* ExpectedErrors::Why(int64_t level, const std::string& text) const {
  constexpr int64_t kError = 40000;
  if (level != kError) return nullptr;
  const auto it = why_.find(text);
  return it == why_.end() ? nullptr : &it->second;
}

}  // namespace sim
