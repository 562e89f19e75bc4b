// The two procedures every service call uses: a request struct becomes a complete TUP
// packet, and a reply packet yields its return code and response struct. Both are
// stateless; exceptions of the envelope and the encoding pass through unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/tup_packet.h"

// Encodes request under "tReq" (typed by Req::className()) for servant/function.
template <class Req>
void EncodeTupRequest(const Req& request, std::vector<char>& out, const std::string& servant,
                      const std::string& function) {
  TupPacket packet;
  packet.version = 2;
  packet.servantName = servant;
  packet.funcName = function;
  packet.put("tReq", request);
  packet.encode(out);
}

// Decodes a reply: the return code under the empty name, the response under "tRsp".
// The response is read whatever the code; the caller judges the code. The packet is
// read in place (TupReplyView): besides the reply's own bytes, the decode costs the
// response and the envelope's small parts, never a copy of the reply.
template <class Rsp>
int32_t DecodeTupResponse(Rsp& response, const char* data, size_t length) {
  int32_t code = 0;
  TupReplyView packet;
  packet.decode(data, length);
  packet.get("", code);
  packet.get("tRsp", response);
  return code;
}
