// TupPacket::decode followed by get. The first byte picks the attribute version and the
// type "tRsp" is read as. Faults must be std::runtime_error (the JCE exceptions derive
// from it); a packet that decodes must encode and decode back to the same header and
// attribute table.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "catalogue.h"
#include "fuzz_check.h"
#include "protocol/messages.h"
#include "protocol/tup_packet.h"

namespace {

template <class T>
void TryGet(TupPacket& packet, const std::string& name) {
  T value;
  try {
    packet.get(name, value);
  } catch (const std::runtime_error&) {
  }
}

void GetEverything(TupPacket& packet, uint8_t selector) {
  std::vector<std::string> names = {"", "tRsp"};
  for (const auto& entry : packet.table2()) names.push_back(entry.first);
  for (const auto& entry : packet.table3()) names.push_back(entry.first);
  for (const std::string& name : names) {
    TryGet<int32_t>(packet, name);
    replay::catalogue::VisitServiceCall(selector >> 1, [&](const auto& call) {
      TryGet<typename std::decay_t<decltype(call)>::Response>(packet, name);
    });
  }
}

}  // namespace

FUZZ_TARGET(bytes, size) {
  if (size == 0) return;
  const uint8_t selector = bytes[0];
  const auto* data = reinterpret_cast<const char*>(bytes + 1);
  const size_t length = size - 1;

  TupPacket packet;
  if ((selector & 1) != 0) packet.setAttributeVersion(3);
  try {
    packet.decode(data, length);
  } catch (const std::runtime_error&) {
    return;
  }
  GetEverything(packet, selector);

  if (packet.servantName.empty() || packet.funcName.empty()) return;
  std::vector<char> encoded;
  packet.encode(encoded);
  TupPacket again;
  again.setAttributeVersion(packet.attributeVersion());
  again.decode(encoded.data(), encoded.size());  // must not throw
  FUZZ_CHECK(again.version == packet.version);
  FUZZ_CHECK(again.packetType == packet.packetType);
  FUZZ_CHECK(again.messageType == packet.messageType);
  FUZZ_CHECK(again.requestId == packet.requestId);
  FUZZ_CHECK(again.servantName == packet.servantName);
  FUZZ_CHECK(again.funcName == packet.funcName);
  FUZZ_CHECK(again.buffer == packet.buffer);
  FUZZ_CHECK(again.timeout == packet.timeout);
  FUZZ_CHECK(again.context == packet.context);
  FUZZ_CHECK(again.status == packet.status);
  if (packet.version == 3) {
    FUZZ_CHECK(again.table3() == packet.table3());
  } else {
    FUZZ_CHECK(again.table2() == packet.table2());
  }
}
