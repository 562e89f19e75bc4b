// The one error a scenario can raise: where in the document it is (a JSON pointer) and
// what was expected there. The file name is added by whoever read the file.
#pragma once

#include <cmath>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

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

// A scenario file that cannot be read; what() is the reason ("it is a directory").
class ScenarioFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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

// How a value found in a scenario is named in an error ("a string", "an integer", ...).
inline std::string KindOf(const nlohmann::json& value) {
  using nlohmann::json;
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    case json::value_t::string: return "a string";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    case json::value_t::number_float: return "a fractional number";
    default: return "an unusable value";
  }
}

[[noreturn]] inline void Expected(const std::string& pointer, const std::string& what,
                                  const nlohmann::json& got) {
  throw ScenarioError(pointer, "expected " + what + ", got " + KindOf(got));
}

// Whether `value` is a number without a fractional part that no 64-bit integer holds: the
// parser reads every integer that fits 64 bits as an integer, so a longer one (a 23-digit
// uid) or one with an exponent (1e30) becomes a floating-point number, and where an
// integer is expected it is out of range, not fractional.
inline bool IsWholeBeyond64Bits(const nlohmann::json& value) {
  if (!value.is_number_float()) return false;
  const double d = value.get<double>();
  return std::isfinite(d) && std::floor(d) == d && (d >= 9223372036854775808.0 || d < -9223372036854775808.0);
}

// Raises "expected <what>, got <value>, which is out of range" for such a number.
inline void RefuseWholeBeyond64Bits(const std::string& pointer, const std::string& what,
                                    const nlohmann::json& value) {
  if (IsWholeBeyond64Bits(value)) {
    throw ScenarioError(pointer, "expected " + what + ", got " + value.dump() + ", which is out of range");
  }
}

}  // namespace sim
