#include "message_params.h"

#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

namespace replay {

namespace {

// A power of two, so a double holds it exactly; 2^64 - 1 would round up to this same value.
constexpr double kTwoTo64 = 18446744073709551616.0;

// Truncates toward zero and wraps modulo 2^64 like an integer; fmod is exact, so even
// huge values land on a defined residue.
uint64_t FractionToUnsigned64(double value) {
  const double truncated = std::trunc(value);
  // Casting NaN or infinity to an integer is undefined, so both end here as 0.
  if (!std::isfinite(truncated)) return 0;
  // The remainder is below 2^64, which keeps the cast on the next line in range.
  const double magnitude = std::fmod(std::fabs(truncated), kTwoTo64);
  const auto residue = static_cast<uint64_t>(magnitude);
  // The sign returns as an unsigned subtraction: -1.5 truncates to -1, the residue is 1, and 0 - 1
  // wraps to 2^64 - 1.
  return truncated < 0 ? 0 - residue : residue;
}

uint64_t ToUnsigned64(const nlohmann::json& value) {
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

void Convert(const nlohmann::json& value, uint64_t& out) { out = ToUnsigned64(value); }
// Modulo 2^32 of the 64-bit residue is the residue modulo 2^32.
void Convert(const nlohmann::json& value, uint32_t& out) { out = static_cast<uint32_t>(ToUnsigned64(value)); }
void Convert(const nlohmann::json& value, std::string& out) { out = value.get<std::string>(); }

nlohmann::json Parse(const char* text) {
  // Null text must be handled by the caller, since strlen reads it at once. The last two arguments
  // turn exceptions on and comment skipping off.
  return nlohmann::json::parse(text, text + std::strlen(text), nullptr, true, false);
}

// The member `key` of an object, or null when there is none (or `params` is no object).
// Each key is looked up once: the dispatch reads the parameters of every message.
const nlohmann::json* Member(const nlohmann::json& params, const char* key) {
  if (!params.is_object()) return nullptr;
  const auto found = params.find(key);
  return found == params.end() ? nullptr : &*found;
}

// An optional key: an absent one leaves `out` at its default.
template <class T>
void ReadIfPresent(const nlohmann::json& params, const char* key, T& out) {
  if (const nlohmann::json* value = Member(params, key)) Convert(*value, out);
}

// The optional-key records take null data and an empty text as "no parameters".
nlohmann::json ParseUnlessEmpty(const char* data) {
  // A default json is null, not an object, so HasMember finds no key in it and the record keeps
  // its defaults. A text of only white space is not empty here: it is parsed and raises the parse
  // error.
  if (data == nullptr || *data == '\0') return nlohmann::json();
  return Parse(data);
}

}  // namespace

template <>
std::optional<TimeWindowParams> ReadParams<TimeWindowParams>(const char* data) {
  if (data == nullptr) return std::nullopt;
  const nlohmann::json params = Parse(data);
  const nlohmann::json* start = Member(params, "start_time");
  const nlohmann::json* end = Member(params, "end_time");
  if (start == nullptr || end == nullptr) return std::nullopt;
  TimeWindowParams out;
  Convert(*start, out.start_time);
  Convert(*end, out.end_time);
  return out;
}

template <>
std::optional<HeatCurveParams> ReadParams<HeatCurveParams>(const char* data) {
  if (data == nullptr) return std::nullopt;
  const nlohmann::json params = Parse(data);
  const nlohmann::json* start = Member(params, "start_time");
  const nlohmann::json* end = Member(params, "end_time");
  const nlohmann::json* interval = Member(params, "interval");
  if (start == nullptr || end == nullptr || interval == nullptr) return std::nullopt;
  HeatCurveParams out;
  Convert(*start, out.start_time);
  Convert(*end, out.end_time);
  Convert(*interval, out.interval);
  return out;
}

template <>
std::optional<AllReplayInfoParams> ReadParams<AllReplayInfoParams>(const char* data) {
  const nlohmann::json params = ParseUnlessEmpty(data);
  AllReplayInfoParams out;
  ReadIfPresent(params, "material_id", out.material_id);
  ReadIfPresent(params, "type", out.type);
  ReadIfPresent(params, "seek_time_stamp", out.seek_time_stamp);
  ReadIfPresent(params, "req_end_time", out.req_end_time);
  return out;
}

template <>
std::optional<UpdateReplayInfoParams> ReadParams<UpdateReplayInfoParams>(const char* data) {
  const nlohmann::json params = ParseUnlessEmpty(data);
  UpdateReplayInfoParams out;
  ReadIfPresent(params, "material_id", out.material_id);
  ReadIfPresent(params, "req_start_time", out.req_start_time);
  ReadIfPresent(params, "req_end_time", out.req_end_time);
  return out;
}

}  // namespace replay
