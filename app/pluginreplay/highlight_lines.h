// The line the highlight flow logs for every highlight of a reply (highlight_replay.cpp),
// named apart from the flow so that the benchmark of what a host's logger pays for it
// (bench/log_line_bench.cpp) formats this very line, with nothing of the flow around it.
#pragma once

namespace replay {

// Its arguments: event time, type, vid, address, event name, title and mark count.
inline constexpr wchar_t kHighlightInfoLine[] =
    L"HighlightReplay info[eventTime: %llu][type:%lu][vid:%llu][vurl:%s][eventName:%s][title:%s][markUserCount:%lu]";

}  // namespace replay
