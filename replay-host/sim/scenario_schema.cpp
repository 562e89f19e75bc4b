/*
 * Builds the JSON Schema of a scenario document as one ordered JSON value, from the inside out.
 * Small helpers make the fragments (closed objects, integer ranges, rules on keys), and two
 * templates that call each other turn a message struct into a schema by walking its field list.
 * The services part comes from the catalogue's calls, the message part is written by hand, and the
 * last function joins both with the top-level keys and the shared definitions. Nothing is kept
 * between calls; the tie to watch is that each reference must name a key of "$defs".
 */
#include "sim/scenario_schema.h"

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "catalogue.h"
#include "protocol/jce_fields.h"
#include "protocol/live_expand_info.h"
#include "protocol/messages.h"
#include "sim/scenario.h"

namespace sim {

namespace {

using Schema = nlohmann::ordered_json;

using taf::HasFields;

// Ref("hex") gives {"$ref": "#/$defs/hex"}. The name is not checked here, so it has to be a key
// that ScenarioSchema puts under "$defs".
Schema Ref(const char* name) { return Schema{{"$ref", std::string("#/$defs/") + name}}; }

// The bounds follow the C++ type: int32_t gives -2147483648 to 2147483647. The maximum is not
// cast, so that of uint64_t stays 18446744073709551615 instead of turning negative.
template <class I>
Schema IntegerRange() {
  return Schema{{"type", "integer"},
                {"minimum", static_cast<int64_t>(std::numeric_limits<I>::min())},
                {"maximum", std::numeric_limits<I>::max()}};
}

// Declared ahead because it and FieldSchema call each other. The recursion follows the nesting of
// the types, so a message struct must not hold a vector of itself: the walk would not end, even
// with that vector empty.
template <class T>
Schema StructSchema();

// A field of a message struct as the scenario writes it (service_catalog.h).
template <class M>
Schema FieldSchema() {
  if constexpr (HasFields<M>::value) {
    return StructSchema<M>();
  } else if constexpr (std::is_integral_v<M>) {
    // Two forms, because FromJsonValue in service_catalog.cpp takes both: a number within the
    // member's range, or a string such as "now-3h".
    return Schema{{"anyOf", Schema::array({IntegerRange<M>(), Ref("relative_time")})}};
  } else if constexpr (std::is_same_v<M, std::string>) {
    return Schema{{"type", "string"}};
  } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
    // A string has no field list, so without this branch a list of texts would reach the last one
    // and not compile.
    return Schema{{"type", "array"}, {"items", Schema{{"type", "string"}}}};
  } else if constexpr (std::is_same_v<M, std::map<std::string, std::string>>) {
    return Schema{{"type", "object"}, {"additionalProperties", Schema{{"type", "string"}}}};
  } else {
    // Whatever is left is taken to be a list of structs. A member of a new kind, say a vector of
    // integers, stops the build here until it gets its own branch.
    return Schema{{"type", "array"}, {"items", StructSchema<typename M::value_type>()}};
  }
}

template <class T>
Schema StructSchema() {
  Schema properties = Schema::object();
  // Gives visitFields something to walk; the lambda uses the type of each member, not its value.
  T value;
  T::visitFields(value, [&](uint8_t, const char* name, auto& member) {
    properties[name] = FieldSchema<std::decay_t<decltype(member)>>();
  });
  // There is no "required" list, since FromJson lets a reply leave fields out; a name outside the
  // list is refused in both places.
  return Schema{{"type", "object"}, {"additionalProperties", false}, {"properties", properties}};
}

Schema Uint32() { return IntegerRange<uint32_t>(); }
Schema Int32() { return IntegerRange<int32_t>(); }

// "additionalProperties" sees only the "properties" next to it, so the complete key list has to be
// passed at once; keys added by combining schemas would still be refused.
Schema Object(Schema properties) {
  return Schema{{"type", "object"}, {"additionalProperties", false}, {"properties", std::move(properties)}};
}

// The update is shallow: a key present in both is replaced, not merged. `more` can add "required"
// or "not", but a "properties" in it would drop the first list.
Schema With(Schema schema, const Schema& more) {
  schema.update(more);
  return schema;
}

// Built by push_back so that a single key still gives an array, ["fixed"], which is the form the
// "required" keyword needs.
Schema Required(std::initializer_list<const char*> keys) {
  Schema out = Schema::array();
  for (const char* key : keys) out.push_back(key);
  return out;
}

// "required" with several keys demands them together, so each key gets a schema of its own:
// {"error_type", "error_code"} holds as soon as one of the two is present. Under "not" it
// therefore means that none of them may be.
Schema AnyRequired(std::initializer_list<const char*> keys) {
  Schema out = Schema::array();
  for (const char* key : keys) out.push_back(Schema{{"required", Required({key})}});
  return Schema{{"anyOf", out}};
}

Schema Latency() {
  // Fractions and zero are allowed, unlike in the bare number form, which is a whole 32-bit count:
  // half a millisecond has to be written {"fixed": 0.5}.
  const Schema milliseconds{{"type", "number"}, {"minimum", 0}};
  // "oneOf" works because the forms cannot overlap: one is an integer, and each object requires a
  // key that the others refuse. In "uniform", "prefixItems" only types the two positions, so the
  // item limits are needed to refuse one bound or three.
  return Schema{
      {"description",
       "milliseconds before the answer: a number (fixed), or a distribution drawn from the generator of \"seed\""},
      {"oneOf", Schema::array({Uint32(), Schema{{"type", "object"},
                                                {"additionalProperties", false},
                                                {"required", Required({"fixed"})},
                                                {"properties", Schema{{"fixed", milliseconds}}}},
                               Schema{{"type", "object"},
                                      {"additionalProperties", false},
                                      {"required", Required({"uniform"})},
                                      {"properties",
                                       Schema{{"uniform", Schema{{"type", "array"},
                                                                 {"prefixItems", Schema::array({milliseconds, milliseconds})},
                                                                 {"minItems", 2},
                                                                 {"maxItems", 2}}}}}},
                               Schema{{"type", "object"},
                                      {"additionalProperties", false},
                                      {"required", Required({"lognormal"})},
                                      {"properties",
                                       Schema{{"lognormal",
                                               With(Object(Schema{{"median", milliseconds},
                                                                  {"sigma", Schema{{"type", "number"}, {"minimum", 0}}}}),
                                                    Schema{{"required", Required({"median", "sigma"})}})}}}}})}};
}

// No key is required, and "latency_ms" goes with either kind of answer. The two conditions at the
// end sort out the rest: {"error_code": 5, "ret_code": 0} matches the first "if" and fails its
// "then", while {"reply": {}, "ret_code": 0} matches neither "if" and passes.
template <class Response>
Schema ServiceSchema(const std::string& function) {
  Schema service = Object(Schema{{"latency_ms", Latency()},
                                 {"ret_code", Int32()},
                                 {"reply", StructSchema<Response>()},
                                 {"reply_hex", Ref("hex")},
                                 {"error_type", Int32()},
                                 {"error_code", Int32()}});
  service["description"] = "how the back-end answers " + function + ": its reply (the response struct " +
                           Response::className() + " with the struct's field names, or its bytes) or a transport error";
  // A transport error or a reply, not both; exact bytes or an encoded reply, not both.
  service["allOf"] = Schema::array(
      {Schema{{"if", AnyRequired({"error_type", "error_code"})},
              {"then", Schema{{"not", AnyRequired({"reply", "reply_hex", "ret_code"})}}}},
       Schema{{"if", Schema{{"required", Required({"reply_hex"})}}},
              {"then", Schema{{"not", AnyRequired({"reply", "ret_code"})}}}}});
  return service;
}

Schema Message() {
  Schema message = Object(Schema{
      {"id", Int32()},
      {"text", Schema{{"description", "the message's text, sent zero-terminated; null sends a null pointer"},
                      {"anyOf", Schema::array({Ref("text_with_times"), Schema{{"type", "null"}}})}}},
      {"hex", Ref("hex")},
      {"barrage_soaring", Schema{{"type", "array"}, {"items", StructSchema<ZELK::BarrageSoaringItem>()}}},
      {"callback", Schema{{"type", "boolean"}}},
      {"wait_ms", Uint32()},
      {"repeat",
       With(Object(Schema{{"count", Schema{{"type", "integer"}, {"minimum", 1}}},
                          {"rate", Schema{{"type", "number"}, {"exclusiveMinimum", 0}}},
                          {"in_flight", Schema{{"type", "integer"}, {"minimum", 1}}}}),
            Schema{{"required", Required({"count"})}, {"not", Schema{{"required", Required({"rate", "in_flight"})}}}})}});
  // A pause is "wait_ms" alone; a message has its "id" and at most one payload.
  message["if"] = Schema{{"required", Required({"wait_ms"})}};
  // "propertyNames" tests every key present, so {"wait_ms": 100, "id": 1} fails on "id". The value
  // itself is checked by the entry in "properties".
  message["then"] = Schema{{"propertyNames", Schema{{"const", "wait_ms"}}}};
  // Two payloads match one of the pairs and three match them all, so listing the pairs is enough.
  // "required" looks at the key and not its value, so a null "text" counts as a payload too.
  message["else"] = Schema{{"required", Required({"id"})},
                           {"not", Schema{{"anyOf", Schema::array({Schema{{"required", Required({"text", "hex"})}},
                                                                   Schema{{"required", Required({"text", "barrage_soaring"})}},
                                                                   Schema{{"required", Required({"hex", "barrage_soaring"})}}})}}}};
  return message;
}

}  // namespace

// No top-level key is required, so an empty object passes. The ordered JSON type keeps keys in the
// order they are inserted here, so moving an entry changes the written schema text.
Schema ScenarioSchema() {
  Schema services = Schema::object();
  replay::catalogue::ForEachServiceCall([&](const auto& call) {
    using Call = std::decay_t<decltype(call)>;
    // Keyed by function name and closed by Object below, so a service outside the catalogue is
    // refused.
    services[call.function] = ServiceSchema<typename Call::Response>(call.function);
  });
  // The identity record takes plain numbers: no relative times there.
  const Schema identity = Object(Schema{{"uid", IntegerRange<int64_t>()},
                                        {"text1", Schema{{"type", "string"}}},
                                        {"text2", Schema{{"type", "string"}}},
                                        {"text3", Schema{{"type", "string"}}},
                                        {"text4", Schema{{"type", "string"}}},
                                        {"number", Int32()},
                                        {"text6", Schema{{"type", "string"}}}});
  Schema schema;
  schema["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  schema["title"] = "replay-host scenario";
  schema["description"] =
      "One run of replay-host: the presenter, the host components, how the back-end answers each function, and the "
      "messages to send. docs/scenario.md describes every key. Generated by `replay-host schema`.";
  schema["type"] = "object";
  schema["additionalProperties"] = false;
  // The presenter's "uid" is unsigned 64-bit while the one inside "identity" is signed, so the
  // upper half of the range is valid only in the first.
  schema["properties"] = Schema{
      {"description", Schema{{"type", "string"}}},
      {"presenter", Object(Schema{{"uid", IntegerRange<uint64_t>()},
                                  {"identity", Schema{{"anyOf", Schema::array({identity, Schema{{"type", "null"}}})}}}})},
      {"components", Object(Schema{{"notify_mgr", Schema{{"type", "boolean"}}},
                                   {"logger", Schema{{"type", "boolean"}}},
                                   {"live_core", Schema{{"type", "boolean"}}},
                                   {"signal", Schema{{"type", "boolean"}}},
                                   {"login_proxy", Schema{{"type", "boolean"}}}})},
      {"services", Object(services)},
      {"messages", Schema{{"type", "array"}, {"items", Message()}}},
      {"release", Schema{{"enum", Schema::array({"when_quiet", "immediately"})}}},
      {"now", Schema{{"description", "the clock to play with when --now is not given (a recorded run's)"},
                     {"type", "integer"},
                     {"minimum", 0},
                     {"maximum", kMaxClock}}},
      {"expected_errors",
       Schema{{"type", "array"},
              {"items", With(Object(Schema{{"text", Ref("text_with_times")}, {"why", Schema{{"type", "string"}}}}),
                             Schema{{"required", Required({"text"})}})}}},
      {"seed", Schema{{"description", "seeds the generators of the latency distributions, one per function (default 1)"},
                      {"type", "integer"}}},
  };
  // The patterns carry ^ and $ because JSON Schema otherwise accepts a match anywhere in the
  // string. In a time, a sign needs at least one term and may cover several: "now-2h30m" passes,
  // "now-" does not. In a text, "{" is free unless "now" follows: "{a}" and "{now-3h}" pass,
  // "{nowhere}" fails. In hex, blanks may stand between pairs but not inside one: "0A 1b" passes,
  // "0 A" fails.
  schema["$defs"] = Schema{
      {"relative_time",
       Schema{{"description", "a time relative to the run's clock: now, now-3h, now+90s, now-2h30m"},
              {"type", "string"},
              {"pattern", "^now([+-]([0-9]+[smh])+)?$"}}},
      {"text_with_times",
       Schema{{"description", "a text whose {now...} placeholders are times"},
              {"type", "string"},
              {"pattern", "^([^{]|\\{(?!now)|\\{now([+-]([0-9]+[smh])+)?\\})*$"}}},
      {"hex",
       Schema{{"description", "bytes as pairs of hex digits, blanks allowed between pairs"},
              {"type", "string"},
              {"pattern", "^[ \\t\\n]*([0-9A-Fa-f]{2}[ \\t\\n]*)*$"}}},
  };
  return schema;
}

}  // namespace sim
