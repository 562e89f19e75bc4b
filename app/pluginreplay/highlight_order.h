// Highlights are shown in time order, whoever produced them.
//
// The order is ascending `event_time` compared as signed numbers. Equal times keep the
// order in which the items came: the service's reply order, then the pushed moments
// after the service's highlights of the same second. Nothing downstream relies on the
// order of equal times; keeping it makes every answer reproducible on every platform.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "json/result_records.h"

namespace replay {

inline bool EarlierEvent(const LocalJsonStruct::HighlightListItem& a,
                         const LocalJsonStruct::HighlightListItem& b) {
  return a.event_time < b.event_time;
}

// Puts `list` in time order. The service usually answers in order, so an ordered list is
// only checked, not sorted again.
inline void SortByEventTime(std::vector<LocalJsonStruct::HighlightListItem>& list) {
  if (!std::is_sorted(list.begin(), list.end(), EarlierEvent)) {
    std::stable_sort(list.begin(), list.end(), EarlierEvent);
  }
}

// Puts `list` in time order when the items before `first_added` and the items from it on
// are each a few additions to an ordered list: each part is put in order (usually only
// checked), then the added items are merged into the others, in time linear in the
// list's length and with a buffer of the smaller part's size at most.
inline void MergeByEventTime(std::vector<LocalJsonStruct::HighlightListItem>& list,
                             size_t first_added) {
  const auto middle = list.begin() + static_cast<std::ptrdiff_t>(std::min(first_added, list.size()));
  if (!std::is_sorted(list.begin(), middle, EarlierEvent)) {
    std::stable_sort(list.begin(), middle, EarlierEvent);
  }
  if (!std::is_sorted(middle, list.end(), EarlierEvent)) {
    std::stable_sort(middle, list.end(), EarlierEvent);
  }
  std::inplace_merge(list.begin(), middle, list.end(), EarlierEvent);
}

}  // namespace replay
