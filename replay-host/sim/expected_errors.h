// The error lines a run's scenario expects ("expected_errors" of the start event), so
// that a report marks them as expected, with the scenario's reason, instead of as faults.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

class ExpectedErrors {
 public:
  // Takes the lines of a "start" event.
  void Read(const nlohmann::ordered_json& start);
  bool empty() const { return why_.empty(); }
  size_t size() const { return why_.size(); }
  // Why the scenario expects this line (an error line of exactly this text); null when
  // it does not.
  const std::string* Why(int64_t level, const std::string& text) const;
  // (text, why) in the scenario's order.
  const std::vector<std::pair<std::string, std::string>>& lines() const { return lines_; }

 private:
  std::map<std::string, std::string> why_;
  std::vector<std::pair<std::string, std::string>> lines_;
};

}  // namespace sim
