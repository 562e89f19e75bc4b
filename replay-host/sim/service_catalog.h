// The back-end's side of the wire: what the plug-in's service functions (its catalogue,
// catalogue.h) receive and answer, and the conversion between their message structs and
// JSON.
//
// JSON objects use the structs' own field names ("isLiving", "detail", "streamInfoList",
// "priority", "items", "eventTime", ...). Reading JSON is strict: a key that is not a
// field of the struct, or a value of the wrong kind or out of the field's range, raises
// ScenarioError with the JSON pointer of the value. Absent keys keep the field's default.
// Integer fields also accept a time in the notation of relative_time.h ("now-3h").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

struct ValueContext {
  int64_t now = 0;  // the run's clock for relative times, Unix seconds
};

// One back-end function: where it lives and the type names its packets carry.
struct ServiceFunction {
  const char* servant;
  const char* function;
  std::string request_type;
  std::string response_type;
};

// The catalogue's functions, in its order.
const std::vector<ServiceFunction>& ServiceFunctions();
// Null when `function` is none of them.
const ServiceFunction* FindServiceFunction(std::string_view function);

// A request packet as the back-end sees it.
struct DecodedRequest {
  std::string servant;        // from the packet header
  std::string function;       // from the packet header
  nlohmann::json fields;      // "tReq" as JSON, when it decoded
  std::string error;          // why it did not decode; empty on success
};
// Decodes the packet, then "tReq" under the request type of the packet's function.
// Never raises: every fault ends up in `error`.
DecodedRequest DecodeRequestPacket(const char* data, size_t size);

// The reply packet of `function`: return code under the empty name, `reply` (JSON of the
// response struct, absent keys at their defaults) under "tRsp", version 2. Raises
// ScenarioError for a `reply` that does not fit the struct; `pointer` locates `reply`.
std::vector<char> EncodeReplyPacket(const ServiceFunction& function, const nlohmann::json& reply,
                                    int32_t ret_code, const ValueContext& context,
                                    const std::string& pointer);

// Decodes a reply packet of `function` the way the plug-in does: return code and the
// response as JSON. Raises what the protocol raises.
nlohmann::json DecodeReplyPacket(const ServiceFunction& function, const char* data, size_t size,
                                 int32_t* ret_code);

// The barrage-soaring payload of the host's pushes (a bare field sequence
// holding the list at tag 0) from a JSON array of {"type": .., "timeStamp": ..}.
std::vector<char> EncodeBarrageSoaringPayload(const nlohmann::json& items, const ValueContext& context,
                                              const std::string& pointer);

}  // namespace sim
