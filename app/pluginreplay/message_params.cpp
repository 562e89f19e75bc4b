/*
 * Turns a message's JSON text into a typed record in two steps: the text becomes a JSON tree, then
 * each wanted key is converted to the type of the field it fills. That field's type picks the
 * Convert overload, and both integer widths share one 64-bit conversion, so they wrap alike.
 * Records with required keys check that all are present before converting one; records with
 * optional keys start from defaults and overwrite only what is there. Parse and type errors leave
 * as exceptions, not as an empty optional.
 */
#include "message_params.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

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

bool HasMember(const nlohmann::json& params, const char* key) {
  return params.is_object() && params.contains(key);
}

bool HasAll(const nlohmann::json& params, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (!HasMember(params, key)) return false;
  }
  return true;
}

// A required key, already known to be present.
template <class T>
void Read(const nlohmann::json& params, const char* key, T& out) {
  Convert(params.at(key), out);
}

// An optional key: an absent one leaves `out` at its default.
template <class T>
void ReadIfPresent(const nlohmann::json& params, const char* key, T& out) {
  if (HasMember(params, key)) Convert(params.at(key), out);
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
  // Only presence is tested: a key whose value is JSON null passes here and raises the type error
  // in Read.
  if (!HasAll(params, {"start_time", "end_time"})) return std::nullopt;
  TimeWindowParams out;
  Read(params, "start_time", out.start_time);
  Read(params, "end_time", out.end_time);
  return out;
}

template <>
std::optional<HeatCurveParams> ReadParams<HeatCurveParams>(const char* data) {
  if (data == nullptr) return std::nullopt;
  const nlohmann::json params = Parse(data);
  if (!HasAll(params, {"start_time", "end_time", "interval"})) return std::nullopt;
  HeatCurveParams out;
  Read(params, "start_time", out.start_time);
  Read(params, "end_time", out.end_time);
  // The field is 32 bits wide, so 4294967297 is stored as 1.
  Read(params, "interval", out.interval);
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
