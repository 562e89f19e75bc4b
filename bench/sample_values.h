// The values every benchmark works on, built once in the plug-in's own message structs
// and copied field by field into their protobuf twins, so that both codecs carry
// exactly the same numbers and bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/anchor_trans_record_messages.h"
#include "protocol/living_info_messages.h"
#include "protocol/tup_packet.h"
#include "protocol/video_messages.h"
#include "replay_messages.pb.h"
#include "replay_messages_bytes.pb.h"

namespace bench {

// A highlight reply of `items` moments: addresses of about 100 bytes, non-ASCII titles,
// duration "95". Event times run from `first_event_time` in steps of 7 seconds.
ZELKVIDEO::HighlightReplayRsp MakeHighlightReplayRsp(size_t items, int64_t first_event_time = 1717200000);

// A living-info reply for a live broadcast started at `start_time`, with `stream_lines`
// stream lines (the first one on the "ZELK" CDN) and every other field filled.
ZELK::GetLivingInfoRsp MakeGetLivingInfoRsp(size_t stream_lines, int32_t start_time = 1717200000);

// A heat-curve reply of `buckets` 30-second buckets with varied counts.
ZELKVIDEO::LiveBarrageThermodynamicRsp MakeLiveBarrageThermodynamicRsp(size_t buckets);

// A real-time playback reply for the span [start_time, end_time].
ZELKVIDEO::AnchorTransRecordHlsRsp MakeAnchorTransRecordHlsRsp(int32_t start_time, int32_t end_time);

// The same values in protobuf: Out is the message of replaybench (string fields, which
// protobuf checks for UTF-8 when parsing) or of replaybench_bytes (the same messages with
// bytes fields, which it does not check).
template <class Out>
Out ToProtobuf(const ZELKVIDEO::HighlightReplayRsp& rsp);
template <class Out>
Out ToProtobuf(const ZELK::GetLivingInfoRsp& rsp);
template <class Out>
Out ToProtobuf(const ZELKVIDEO::LiveBarrageThermodynamicRsp& rsp);

// The struct's fields alone, as a reader's readFrom consumes them (no StructBegin/End).
template <class Message>
std::vector<char> EncodeJceBody(const Message& message) {
  taf::JceWriter writer;
  message.writeTo(writer);
  return std::vector<char>(writer.data(), writer.data() + writer.size());
}

}  // namespace bench
