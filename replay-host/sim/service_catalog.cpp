/*
 * Converts the plug-in's message structs to and from JSON and packs them into the bytes the
 * back-end exchanges. Two sets of templates walk a struct's field list, one writing JSON and one
 * reading it strictly, with a JSON pointer carried along for errors. The public functions start
 * from a function name and reach its request and response types by running over the catalogue.
 * Decoding a request reports failure in its result, while the other conversions let exceptions
 * through to the caller. The only shared state is the function table, built once on first use.
 */
#include "sim/service_catalog.h"

#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "catalogue.h"
#include "protocol/jce_fields.h"
#include "protocol/jce_reader.h"
#include "protocol/jce_writer.h"
#include "protocol/live_expand_info.h"
#include "protocol/messages.h"
#include "protocol/service_call.h"
#include "protocol/tup_packet.h"
#include "sim/relative_time.h"
#include "sim/scenario_error.h"

namespace sim {

namespace {

using nlohmann::json;

// ---- Field lists: the JSON face of every message struct ----------------------------
// The structs' own field lists (visitFields, in protocol/jce_fields.h) give the names.

using taf::HasFields;

// ---- Struct to JSON ----------------------------------------------------------------

template <class T>
json ToJson(const T& value);

// The general case; the vector and map overloads below are more specialised and win for those
// types. Anything else goes to ToJson, whose assertion stops the build for a type without a field
// list.
template <class T>
json ToJsonValue(const T& value) {
  if constexpr (std::is_integral_v<T>) {
    return json(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    // Texts from the wire are bytes; keep them printable whatever they hold.
    return json(value);
  } else {
    return ToJson(value);
  }
}
template <class T>
json ToJsonValue(const std::vector<T>& list) {
  // Starts as an array so that an empty list gives [] and not null; the map overload does the same
  // with an object.
  json out = json::array();
  for (const T& element : list) out.push_back(ToJsonValue(element));
  return out;
}
template <class V>
json ToJsonValue(const std::map<std::string, V>& map) {
  json out = json::object();
  for (const auto& [key, value] : map) out[key] = ToJsonValue(value);
  return out;
}

// Every field is written, also those at their default. This JSON type sorts its keys, so they come
// out by name and not in the struct's order.
template <class T>
json ToJson(const T& value) {
  static_assert(HasFields<T>::value, "every struct on the wire needs its field list");
  json out = json::object();
  T::visitFields(value, [&](uint8_t, const char* name, const auto& member) {
    out[name] = ToJsonValue(member);
  });
  return out;
}

// ---- JSON to struct, strictly ----------------------------------------------------

template <class I>
std::string IntegerKind() {
  return "a signed " + std::to_string(sizeof(I) * 8) + "-bit integer or a time such as \"now-3h\"";
}

// Signed numbers, unsigned numbers and relative times meet in one variable, so a single range
// check serves them all: 3000000000 for an int32_t member is refused, being above 2147483647.
// `out` is assigned only after that check, so a refused value leaves it unchanged.
template <class I>
void FromJsonValue(const json& value, I& out, const ValueContext& context, const std::string& pointer,
                   std::enable_if_t<std::is_integral_v<I>>* = nullptr) {
  std::optional<long double> number;
  // is_number_integer() is also true for unsigned values, hence the second test: read as int64_t,
  // 18446744073709551615 would become -1.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    number = static_cast<long double>(value.get<int64_t>());
  } else if (value.is_number_unsigned()) {
    number = static_cast<long double>(value.get<uint64_t>());
  } else if (value.is_string()) {
    const std::optional<int64_t> time = ParseRelativeTime(value.get<std::string>(), context.now);
    if (!time) {
      throw ScenarioError(pointer, "expected " + IntegerKind<I>() + ", got the string \"" +
                                       value.get<std::string>() + "\"");
    }
    number = static_cast<long double>(*time);
  } else {
    // The order decides the message: 1e30 is reported as out of range, while 1.5 or a boolean
    // passes this call and is refused by kind in the next. Expected does not return, so `number`
    // is set below.
    RefuseWholeBeyond64Bits(pointer, IntegerKind<I>(), value);
    Expected(pointer, IntegerKind<I>(), value);
  }
  if (*number < static_cast<long double>(std::numeric_limits<I>::min()) ||
      *number > static_cast<long double>(std::numeric_limits<I>::max())) {
    // Prints the value as the scenario wrote it, so a time that resolves out of range shows as its
    // own text.
    throw ScenarioError(pointer, "expected " + IntegerKind<I>() + ", got " + value.dump() +
                                     ", which is out of range");
  }
  out = static_cast<I>(*number);
}

// The text is taken as it stands: "now-3h" in a string member stays those six characters.
void FromJsonValue(const json& value, std::string& out, const ValueContext&, const std::string& pointer) {
  if (!value.is_string()) Expected(pointer, "a string", value);
  out = value.get<std::string>();
}

template <class T>
void FromJson(const json& value, T& out, const ValueContext& context, const std::string& pointer);

// Has to stand before the vector and map overloads: their element calls find the overloads
// declared above them, and the structs' own namespaces do not lead back here.
template <class T>
void FromJsonValue(const json& value, T& out, const ValueContext& context, const std::string& pointer,
                   std::enable_if_t<HasFields<T>::value>* = nullptr) {
  FromJson(value, out, context, pointer);
}

template <class T>
void FromJsonValue(const json& value, std::vector<T>& out, const ValueContext& context,
                   const std::string& pointer) {
  if (!value.is_array()) Expected(pointer, "an array", value);
  // Emptied before resizing so that each element starts from its defaults; otherwise a field
  // missing from the JSON could keep an old value.
  out.clear();
  out.resize(value.size());
  for (size_t i = 0; i < value.size(); ++i) FromJsonValue(value[i], out[i], context, PointerChild(pointer, i));
}

template <class V>
void FromJsonValue(const json& value, std::map<std::string, V>& out, const ValueContext& context,
                   const std::string& pointer) {
  if (!value.is_object()) Expected(pointer, "an object of texts", value);
  out.clear();
  for (const auto& [key, element] : value.items()) FromJsonValue(element, out[key], context, PointerChild(pointer, key));
}

// Goes through the keys of the JSON, not the fields of the struct, so an absent field keeps what
// `out` already held and an unknown key is an error.
template <class T>
void FromJson(const json& value, T& out, const ValueContext& context, const std::string& pointer) {
  static_assert(HasFields<T>::value, "every struct on the wire needs its field list");
  if (!value.is_object()) Expected(pointer, "an object", value);
  // Named references, not a structured binding: C++17 lets no lambda capture a binding.
  for (const auto& item : value.items()) {
    const std::string& key = item.key();
    const json& element = item.value();
    bool known = false;
    // Members differ in type and cannot be looked up by a run-time name, so each key is compared
    // with every field and only the match is converted. An error from a nested value passes
    // straight out with its longer pointer.
    T::visitFields(out, [&](uint8_t, const char* name, auto& member) {
      if (key == name) {
        known = true;
        FromJsonValue(element, member, context, PointerChild(pointer, key));
      }
    });
    if (!known) {
      std::string names;
      T::visitFields(out, [&](uint8_t, const char* name, const auto&) {
        names += (names.empty() ? "" : ", ") + std::string(name);
      });
      throw ScenarioError(PointerChild(pointer, key), "unknown key \"" + key + "\"; expected one of: " + names);
    }
  }
}

// ---- The functions, from the plug-in's catalogue -------------------------------------

std::vector<ServiceFunction> AllFunctions() {
  std::vector<ServiceFunction> out;
  replay::catalogue::ForEachServiceCall([&out](const auto& call) {
    using Call = std::decay_t<decltype(call)>;
    out.push_back({call.servant, call.function, Call::Request::className(), Call::Response::className()});
  });
  return out;
}

// Calls `f` with a value-initialised request and response struct of `function`, which
// is one of the catalogue's.
template <class F>
void WithMessageTypes(std::string_view function, F&& f) {
  // `f` is compiled for the types of every call but runs only where the name matches, so it has to
  // be a generic lambda. With a name outside the catalogue it does not run at all, and no error is
  // raised.
  replay::catalogue::ForEachServiceCall([&](const auto& call) {
    using Call = std::decay_t<decltype(call)>;
    if (function == call.function) f(typename Call::Request{}, typename Call::Response{});
  });
}

}  // namespace

const std::vector<ServiceFunction>& ServiceFunctions() {
  // Built on the first call and constant afterwards, so pointers into it stay valid while the
  // program runs.
  static const std::vector<ServiceFunction> functions = AllFunctions();
  return functions;
}

// The match is exact, and an unknown name gives null. The result points into the shared table, so
// the caller must not free it.
const ServiceFunction* FindServiceFunction(std::string_view function) {
  for (const ServiceFunction& f : ServiceFunctions()) {
    if (function == f.function) return &f;
  }
  return nullptr;
}

// Failures end up in `error` instead of being thrown. The names are stored before the lookup, so a
// request for an unknown function, or one whose body fails to decode, still tells which function
// it was for; `fields` is set last and only on success.
DecodedRequest DecodeRequestPacket(const char* data, size_t size) {
  DecodedRequest out;
  try {
    TupPacket packet;
    packet.decode(data, size);
    out.servant = packet.servantName;
    out.function = packet.funcName;
    const ServiceFunction* function = FindServiceFunction(out.function);
    if (function == nullptr) {
      out.error = "unknown function \"" + out.function + "\"";
      return out;
    }
    WithMessageTypes(function->function, [&](auto request, auto /*response*/) {
      packet.get("tReq", request);
      out.fields = ToJson(request);
    });
  } catch (const std::exception& e) {
    out.error = e.what();
  } catch (...) {
    out.error = "unknown exception";
  }
  return out;
}

// The reply is read into a value-initialised response, so fields it leaves out are sent with their
// defaults. A faulty reply throws ScenarioError before the packet is built. The bytes stay empty
// if the function is not in the catalogue.
std::vector<char> EncodeReplyPacket(const ServiceFunction& function, const json& reply, int32_t ret_code,
                                    const ValueContext& context, const std::string& pointer) {
  std::vector<char> out;
  WithMessageTypes(function.function, [&](auto /*request*/, auto response) {
    FromJson(reply, response, context, pointer);
    TupPacket packet;
    packet.version = 2;
    packet.servantName = function.servant;
    packet.funcName = function.function;
    packet.put("", ret_code);
    packet.put("tRsp", response);
    packet.encode(out);
  });
  return out;
}

// `ret_code` may be null when the caller does not want it. Nothing is caught here, so a decoding
// error reaches the caller; for a function outside the catalogue the result is a null JSON value
// and `ret_code` is left untouched.
json DecodeReplyPacket(const ServiceFunction& function, const char* data, size_t size, int32_t* ret_code) {
  json out;
  WithMessageTypes(function.function, [&](auto /*request*/, auto response) {
    const int32_t code = DecodeTupResponse(response, data, size);
    if (ret_code != nullptr) *ret_code = code;
    out = ToJson(response);
  });
  return out;
}

std::vector<char> EncodeBarrageSoaringPayload(const json& items, const ValueContext& context,
                                              const std::string& pointer) {
  ZELK::LiveExpandInfo payload;
  // The scenario gives only the list, so it is read straight into that member with the strict
  // rules above, and errors point at the item, e.g. "/2/type" below `pointer`. The recorder's
  // Moments reads the same member back.
  FromJsonValue(items, payload.barrageSoaringList, context, pointer);
  taf::JceWriter writer;
  payload.writeTo(writer);
  // Copied out because the writer is local and ends with this call.
  return std::vector<char>(writer.data(), writer.data() + writer.size());
}

}  // namespace sim
