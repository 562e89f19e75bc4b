// Reading the JSON parameters of host messages.
//
// Numbers convert to the unsigned width of the parameter the way a C cast of an
// integer would: a negative integer wraps modulo 2^width, a boolean gives 0 or 1.
// A number with a fraction is truncated toward zero and then wraps the same way
// (1.9 → 1, -1.5 → 2^64 - 1); one too large for any integer (1e30) is reduced
// modulo 2^width as well, exactly (1e30 → 5076964154930102272). A number too large
// for a double (1e400) never gets here: the parser rejects it with its own error 406.
// Any other JSON type raises the library's type error 302.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace replay {

uint64_t ReadUnsigned64(const nlohmann::json& value);
uint32_t ReadUnsigned32(const nlohmann::json& value);
std::string ReadString(const nlohmann::json& value);

// Whether `document` is an object with member `key`; arrays and scalars have none.
inline bool HasMember(const nlohmann::json& document, const char* key) {
  return document.is_object() && document.contains(key);
}

}  // namespace replay
