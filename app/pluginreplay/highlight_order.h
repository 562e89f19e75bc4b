// Highlights are shown in time order, whoever produced them.
//
// The order is ascending `event_time` compared as signed numbers. Equal times keep the
// order in which the items came: the service's reply order, then the pushed moments
// after the service's highlights of the same second. Nothing downstream relies on the
// order of equal times; keeping it makes every answer reproducible on every platform.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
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

// Merges `count` added items, in time order, into `list`, in time order, moving each
// item once: from the back into the list's own storage when it has room for both, else
// into storage of the final length (what growing the list to that length takes anyway),
// so that no item is moved to make room and then again to its place. `time_of(j)` is the
// j-th added item's time and `make(j)` the item itself, made only where it goes. Equal
// times keep the list's items first.
template <class TimeOf, class Make>
void MergeInOrder(std::vector<LocalJsonStruct::HighlightListItem>& list, size_t count, TimeOf time_of,
                  Make make) {
  if (count == 0) return;
  const size_t kept = list.size();
  if (list.capacity() - kept >= count) {
    list.resize(kept + count);
    size_t from = kept;
    size_t to = kept + count;
    size_t next = count;
    while (next != 0) {
      if (from != 0 && time_of(next - 1) < list[from - 1].event_time) {
        list[--to] = std::move(list[--from]);
      } else {
        list[--to] = make(--next);
      }
    }
    return;
  }
  std::vector<LocalJsonStruct::HighlightListItem> merged;
  merged.reserve(kept + count);
  size_t next = 0;
  for (LocalJsonStruct::HighlightListItem& item : list) {
    while (next != count && time_of(next) < item.event_time) merged.push_back(make(next++));
    merged.push_back(std::move(item));
  }
  while (next != count) merged.push_back(make(next++));
  list = std::move(merged);
}

// Puts `list` in time order when the items before `first_added` and the items from it on
// are each a few additions to an ordered list: each part is put in order (usually only
// checked), then the added items are merged into the others, in time linear in the
// list's length.
inline void MergeByEventTime(std::vector<LocalJsonStruct::HighlightListItem>& list,
                             size_t first_added) {
  const auto middle = list.begin() + static_cast<std::ptrdiff_t>(std::min(first_added, list.size()));
  if (!std::is_sorted(list.begin(), middle, EarlierEvent)) {
    std::stable_sort(list.begin(), middle, EarlierEvent);
  }
  std::vector<LocalJsonStruct::HighlightListItem> added(std::make_move_iterator(middle),
                                                        std::make_move_iterator(list.end()));
  list.erase(middle, list.end());
  if (!std::is_sorted(added.begin(), added.end(), EarlierEvent)) {
    std::stable_sort(added.begin(), added.end(), EarlierEvent);
  }
  MergeInOrder(
      list, added.size(), [&added](size_t j) { return added[j].event_time; },
      [&added](size_t j) { return std::move(added[j]); });
}

}  // namespace replay
