// Reply packets as the back-end services send them, for tests, benchmarks and fuzzers:
// version 2, the names of the call (an envelope needs them; the plug-in does not look at
// them), the return code under "" and the response under "tRsp".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "protocol/jce_writer.h"
#include "protocol/tup_packet.h"

namespace testsupport {

inline constexpr const char* kReplyServant = "replay.service";
inline constexpr const char* kReplyFunction = "reply";

// The reply packet of one call, named as given.
template <class Rsp>
std::vector<char> ReplyPacketFor(const Rsp& response, const std::string& servant, const std::string& function,
                                 int32_t code = 0) {
  TupPacket packet;
  packet.version = 2;
  packet.servantName = servant;
  packet.funcName = function;
  packet.put("", code);
  packet.put("tRsp", response);
  std::vector<char> out;
  packet.encode(out);
  return out;
}

// The reply packet of the function a catalogue row names (its servant and function).
template <class Rsp, class Call, class = decltype(std::declval<const Call&>().function)>
std::vector<char> ReplyPacketFor(const Rsp& response, const Call& call, int32_t code = 0) {
  return ReplyPacketFor(response, call.servant, call.function, code);
}

template <class Rsp>
std::vector<char> ReplyPacket(const Rsp& response, int32_t code = 0) {
  return ReplyPacketFor(response, kReplyServant, kReplyFunction, code);
}

// A reply packet with only a return code (no "tRsp"): a reply that cannot be decoded.
inline std::vector<char> ReplyPacketWithoutResponse(int32_t code = 0) {
  TupPacket packet;
  packet.version = 2;
  packet.servantName = kReplyServant;
  packet.funcName = kReplyFunction;
  packet.put("", code);
  std::vector<char> out;
  packet.encode(out);
  return out;
}

namespace detail {
// Reaches the protected attribute table to store bytes no message struct would write.
struct RawTupPacket : TupPacket {
  void PutRaw(const std::string& name, const std::string& type, const std::vector<char>& bytes) {
    data2_[name][type] = bytes;
  }
};

// A response body exactly as given, framed as a struct under the response's type name.
template <class Rsp>
struct RawBody {
  const std::vector<char>* bytes;
  static std::string className() { return Rsp::className(); }
  void writeTo(taf::JceWriter& writer) const { writer.writeBuf(bytes->data(), bytes->size()); }
};
}  // namespace detail

// A reply packet whose "tRsp" value is the raw bytes given (a struct field at tag 0 as
// written by a writer), typed as Rsp: for responses that the message structs cannot
// produce, such as one whose tag 1 is missing.
template <class Rsp>
std::vector<char> ReplyPacketWithRawResponse(const std::vector<char>& tag0_value, int32_t code = 0) {
  detail::RawTupPacket packet;
  packet.version = 2;
  packet.servantName = kReplyServant;
  packet.funcName = kReplyFunction;
  packet.put("", code);
  packet.PutRaw("tRsp", Rsp::className(), tag0_value);
  std::vector<char> out;
  packet.encode(out);
  return out;
}

// A reply packet of one call whose "tRsp" struct holds exactly the field bytes given
// (its head and end written around them), typed as Rsp: arbitrary bodies, as a fuzzer
// writes them.
template <class Rsp>
std::vector<char> ReplyPacketWithBody(const std::vector<char>& body, const std::string& servant,
                                      const std::string& function, int32_t code = 0) {
  return ReplyPacketFor(detail::RawBody<Rsp>{&body}, servant, function, code);
}

}  // namespace testsupport
