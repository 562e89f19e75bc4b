// The result records (result_records.h) and the wrapper documents (documents.h),
// declared only: headers that only name them (replay_logic.h, catalogue.h) include this
// one and not their fields, so that a record's new member rebuilds only what uses the
// records.
#pragma once

namespace LocalJsonStruct {

struct LivingInfo;
struct RealTimePlaybackInfo;
struct BarrageListItem;
struct BarrageThermodynamicInfo;
struct HighlightListItem;
struct HighlightReplayInfo;
struct AllReplayInfo;
struct UpdateReplayInfo;
struct AllReplayInfoDocument;
struct UpdateReplayInfoDocument;

}  // namespace LocalJsonStruct
