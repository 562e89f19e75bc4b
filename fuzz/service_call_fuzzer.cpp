// DecodeTupResponse for each response type, picked by the first byte. Every fault must
// be a std::runtime_error, as the reply handlers expect.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "protocol/anchor_trans_record_messages.h"
#include "protocol/living_info_messages.h"
#include "protocol/service_call.h"
#include "protocol/video_messages.h"

namespace {

template <class Rsp>
void Run(const char* data, size_t size) {
  Rsp response;
  try {
    DecodeTupResponse(response, data, size);
  } catch (const std::runtime_error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  const auto* data = reinterpret_cast<const char*>(bytes + 1);
  const size_t length = size - 1;
  switch (bytes[0] % 4) {
    case 0: Run<ZELK::GetLivingInfoRsp>(data, length); break;
    case 1: Run<ZELKVIDEO::AnchorTransRecordHlsRsp>(data, length); break;
    case 2: Run<ZELKVIDEO::LiveBarrageThermodynamicRsp>(data, length); break;
    default: Run<ZELKVIDEO::HighlightReplayRsp>(data, length); break;
  }
  return 0;
}
