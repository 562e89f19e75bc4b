// DecodeTupResponse for each response type, picked by the first byte. Every fault must
// be a std::runtime_error, as the reply handlers expect. The reply is read in place
// (TupReplyView); an owning TupPacket read of the same bytes must give the same return
// code and response, or fail with the same exception type and text.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "catalogue.h"
#include "fuzz_check.h"
#include "protocol/messages.h"
#include "protocol/service_call.h"

namespace {

struct Outcome {
  bool decoded = false;
  int32_t code = 0;
  std::string value;  // the response re-encoded
  std::string fault;  // the exception's type and text
};

template <class Rsp, class Decode>
Outcome Observe(Decode&& decode) {
  Outcome outcome;
  Rsp response;
  try {
    outcome.code = decode(response);
  } catch (const std::runtime_error& e) {
    outcome.fault = std::string(typeid(e).name()) + ": " + e.what();
    return outcome;
  }
  outcome.decoded = true;
  taf::JceWriter writer;
  response.writeTo(writer);
  outcome.value.assign(writer.data(), writer.size());
  return outcome;
}

template <class Rsp>
void Run(const char* data, size_t size) {
  const Outcome in_place = Observe<Rsp>([&](Rsp& response) { return DecodeTupResponse(response, data, size); });
  const Outcome owned = Observe<Rsp>([&](Rsp& response) {
    int32_t code = 0;
    TupPacket packet;
    packet.decode(data, size);
    packet.get("", code);
    packet.get("tRsp", response);
    return code;
  });
  FUZZ_CHECK(in_place.decoded == owned.decoded);
  FUZZ_CHECK(in_place.code == owned.code);
  FUZZ_CHECK(in_place.value == owned.value);
  FUZZ_CHECK(in_place.fault == owned.fault);
}

}  // namespace

FUZZ_TARGET(bytes, size) {
  if (size == 0) return;
  const auto* data = reinterpret_cast<const char*>(bytes + 1);
  const size_t length = size - 1;
  // The first byte picks the response of one of the plug-in's calls.
  replay::catalogue::VisitServiceCall(bytes[0], [&](const auto& call) {
    Run<typename std::decay_t<decltype(call)>::Response>(data, length);
  });
}
