#include "message_params.h"

#include <cmath>

namespace replay {

namespace {

constexpr double kTwoTo64 = 18446744073709551616.0;

// Truncates toward zero and wraps modulo 2^64 like an integer; fmod is exact, so even
// huge values land on a defined residue.
uint64_t FractionToUnsigned64(double value) {
  const double truncated = std::trunc(value);
  if (!std::isfinite(truncated)) return 0;
  const double magnitude = std::fmod(std::fabs(truncated), kTwoTo64);
  const auto residue = static_cast<uint64_t>(magnitude);
  return truncated < 0 ? 0 - residue : residue;
}

}  // namespace

uint64_t ReadUnsigned64(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_unsigned:
      return value.get_ref<const nlohmann::json::number_unsigned_t&>();
    case nlohmann::json::value_t::number_integer:
      return static_cast<uint64_t>(value.get_ref<const nlohmann::json::number_integer_t&>());
    case nlohmann::json::value_t::number_float:
      return FractionToUnsigned64(value.get_ref<const nlohmann::json::number_float_t&>());
    case nlohmann::json::value_t::boolean:
      return value.get_ref<const nlohmann::json::boolean_t&>() ? 1 : 0;
    default:
      // Let the library raise its own type error, with its own text.
      return value.get<uint64_t>();
  }
}

uint32_t ReadUnsigned32(const nlohmann::json& value) {
  // Modulo 2^32 of the 64-bit residue is the residue modulo 2^32.
  return static_cast<uint32_t>(ReadUnsigned64(value));
}

std::string ReadString(const nlohmann::json& value) { return value.get<std::string>(); }

}  // namespace replay
