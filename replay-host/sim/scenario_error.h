// The one error a scenario can raise: where in the document it is (a JSON pointer) and
// what was expected there. The file name is added by whoever read the file.
#pragma once

#include <stdexcept>
#include <string>

namespace sim {

class ScenarioError : public std::runtime_error {
 public:
  ScenarioError(std::string pointer, const std::string& message)
      : std::runtime_error(message), pointer_(std::move(pointer)) {}

  // JSON pointer of the faulty value ("" is the whole document).
  const std::string& pointer() const { return pointer_; }
  // What was wrong, e.g. "expected a boolean, got a string".
  std::string message() const { return what(); }

 private:
  std::string pointer_;
};

// Appends one reference token to a JSON pointer, escaping '~' and '/' as the pointer
// syntax requires.
inline std::string PointerChild(const std::string& pointer, const std::string& token) {
  std::string out = pointer + "/";
  for (char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}
inline std::string PointerChild(const std::string& pointer, size_t index) {
  return pointer + "/" + std::to_string(index);
}

}  // namespace sim
