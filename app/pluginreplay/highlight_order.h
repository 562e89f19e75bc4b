// Highlights are shown in time order, whoever produced them.
#pragma once

#include <algorithm>
#include <vector>

#include "json/result_records.h"

namespace replay {

// Ascending `event_time` as signed numbers; equal times may come in any order.
inline void SortByEventTime(std::vector<LocalJsonStruct::HighlightListItem>& list) {
  std::sort(list.begin(), list.end(),
            [](const LocalJsonStruct::HighlightListItem& a,
               const LocalJsonStruct::HighlightListItem& b) { return a.event_time < b.event_time; });
}

}  // namespace replay
