// The time order of highlights: the service's list put in order, and the pushed moments
// merged into it. Checked against the whole-list sort that did both before (a copy of
// it below), over random lists with many equal times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

#include "highlight_order.h"

namespace coretest {
namespace {

using LocalJsonStruct::HighlightListItem;
using List = std::vector<HighlightListItem>;

HighlightListItem Service(int64_t time, uint64_t vid) {
  HighlightListItem item;
  item.type = static_cast<int32_t>(vid % 2);
  item.vid = vid;
  item.event_time = time;
  return item;
}

HighlightListItem Moment(int64_t time) {
  HighlightListItem item;
  item.type = 1001;
  item.event_time = time;
  item.event_name = "\xE5\xBC\xB9\xE5\xB9\x95\xE9\xA3\x99\xE5\x8D\x87";
  return item;
}

auto Key(const HighlightListItem& item) { return std::make_tuple(item.event_time, item.type, item.vid); }

std::vector<std::tuple<int64_t, int32_t, uint64_t>> Keys(const List& list) {
  std::vector<std::tuple<int64_t, int32_t, uint64_t>> keys;
  for (const HighlightListItem& item : list) keys.push_back(Key(item));
  return keys;
}

bool Earlier(const HighlightListItem& a, const HighlightListItem& b) { return a.event_time < b.event_time; }

// The order as it was made before: the service's list sorted, the moments appended in
// push order and the whole list sorted again, both times with std::sort.
List Before(List service, const List& moments) {
  if (!service.empty()) std::sort(service.begin(), service.end(), Earlier);
  if (moments.empty()) return service;
  service.insert(service.end(), moments.begin(), moments.end());
  std::sort(service.begin(), service.end(), Earlier);
  return service;
}

List Now(List service, const List& moments) {
  if (!service.empty()) replay::SortByEventTime(service);
  if (moments.empty()) return service;
  const size_t first_added = service.size();
  service.insert(service.end(), moments.begin(), moments.end());
  replay::MergeByEventTime(service, first_added);
  return service;
}

// Equal times in arrival order: the service's reply order, then the moments.
List Stable(List service, const List& moments) {
  std::stable_sort(service.begin(), service.end(), Earlier);
  service.insert(service.end(), moments.begin(), moments.end());
  std::stable_sort(service.begin(), service.end(), Earlier);
  return service;
}

// The same items for each time, whatever their order among themselves.
List Grouped(List list) {
  std::sort(list.begin(), list.end(), [](const HighlightListItem& a, const HighlightListItem& b) {
    return Key(a) < Key(b);
  });
  return list;
}

struct Input {
  List service;
  List moments;
};

// `times` distinct times over `service` + `moments` items: few times give many ties.
Input RandomInput(std::mt19937_64& random, size_t service, size_t moments, int64_t times, bool ordered_service) {
  std::uniform_int_distribution<int64_t> time(-times / 2, times - times / 2 - 1);
  Input input;
  for (size_t i = 0; i < service; ++i) input.service.push_back(Service(time(random), i + 1));
  if (ordered_service) std::stable_sort(input.service.begin(), input.service.end(), Earlier);
  for (size_t i = 0; i < moments; ++i) input.moments.push_back(Moment(time(random)));
  return input;
}

TEST(HighlightOrder, ManyEqualTimesAsBeforeWhereverTheOldSortKeptThem) {
  std::mt19937_64 random(17);
  size_t compared_exactly = 0;
  for (int round = 0; round < 20000; ++round) {
    const size_t service = random() % 40;
    const size_t moments = random() % 20;
    const int64_t times = 1 + static_cast<int64_t>(random() % 8);
    const Input input = RandomInput(random, service, moments, times, random() % 2 == 0);
    SCOPED_TRACE(::testing::Message() << "round " << round << ": " << service << " service, " << moments
                                      << " moments, " << times << " times");
    const List before = Before(input.service, input.moments);
    const List now = Now(input.service, input.moments);
    ASSERT_EQ(Keys(now), Keys(Stable(input.service, input.moments)));
    // Every time carries the same items as before.
    ASSERT_EQ(Keys(Grouped(now)), Keys(Grouped(before)));
    // Up to 16 items the old std::sort was an insertion sort, which keeps equal items in
    // arrival order: there the old order is defined, and the same item for item.
    if (service + moments <= 16 && service <= 16) {
      ASSERT_EQ(Keys(now), Keys(before));
      ++compared_exactly;
    }
  }
  EXPECT_GT(compared_exactly, 1000u);
}

TEST(HighlightOrder, DistinctTimesAsBeforeAtAnySize) {
  std::mt19937_64 random(36);
  for (const size_t service : {0u, 1u, 17u, 1000u, 5000u}) {
    for (const size_t moments : {0u, 1u, 10u, 300u}) {
      // Distinct times for the service's items and the moments alike; the moments may
      // repeat among themselves (identical highlights, so their order cannot show).
      std::vector<int64_t> times(service + moments);
      for (size_t i = 0; i < times.size(); ++i) times[i] = static_cast<int64_t>(i * 3) - 100;
      std::shuffle(times.begin(), times.end(), random);
      Input input;
      for (size_t i = 0; i < service; ++i) input.service.push_back(Service(times[i], i + 1));
      for (size_t i = 0; i < moments; ++i) input.moments.push_back(Moment(times[service + (i / 2) * 2]));
      SCOPED_TRACE(::testing::Message() << service << " service, " << moments << " moments");
      EXPECT_EQ(Keys(Now(input.service, input.moments)), Keys(Before(input.service, input.moments)));
    }
  }
}

TEST(HighlightOrder, EqualTimesKeepReplyOrderThenMoments) {
  // Twenty service items of one second: beyond an insertion sort's share.
  List service;
  for (uint64_t vid = 1; vid <= 20; ++vid) service.push_back(Service(vid <= 10 ? 50 : 40, vid));
  const List now = Now(service, {Moment(40), Moment(30), Moment(50)});
  std::vector<uint64_t> vids;
  std::vector<int64_t> times;
  for (const HighlightListItem& item : now) {
    vids.push_back(item.vid);
    times.push_back(item.event_time);
  }
  EXPECT_EQ(vids, (std::vector<uint64_t>{0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0}));
  EXPECT_EQ(times.front(), 30);
  EXPECT_EQ(now[11].type, 1001);
  EXPECT_EQ(now[11].event_time, 40);
  EXPECT_EQ(now.back().type, 1001);
  EXPECT_EQ(now.back().event_time, 50);
}

TEST(HighlightOrder, SignedTimesAndEmptyParts) {
  const int64_t lowest = INT64_MIN;
  const List now = Now({Service(5, 1), Service(lowest, 2)}, {Moment(-1), Moment(INT64_MAX)});
  EXPECT_EQ(Keys(now), Keys(List{Service(lowest, 2), Moment(-1), Service(5, 1), Moment(INT64_MAX)}));
  EXPECT_TRUE(Now({}, {}).empty());
  EXPECT_EQ(Keys(Now({}, {Moment(9), Moment(3)})), Keys(List{Moment(3), Moment(9)}));
  EXPECT_EQ(Keys(Now({Service(9, 1), Service(3, 2)}, {})), Keys(List{Service(3, 2), Service(9, 1)}));
}

TEST(HighlightOrder, MomentsMadeWhereTheyGoWithOrWithoutRoomInTheList) {
  // The soaring merge's way: moments in time order, made by the merge, into a list that
  // has exactly its length (merged into new storage) or room for them (merged in place).
  std::mt19937_64 random(15047);
  for (int round = 0; round < 4000; ++round) {
    const size_t service = random() % 30;
    const size_t moments = random() % 12;
    const int64_t times = 1 + static_cast<int64_t>(random() % 6);
    Input input = RandomInput(random, service, moments, times, true);
    std::stable_sort(input.moments.begin(), input.moments.end(), Earlier);
    const bool room = round % 2 == 0;
    SCOPED_TRACE(::testing::Message() << "round " << round << ": " << service << " service, " << moments
                                      << " moments, " << (room ? "room" : "exact length"));
    List list = input.service;
    if (room) {
      list.reserve(service + moments);
    } else {
      list.shrink_to_fit();
    }
    size_t made = 0;
    replay::MergeInOrder(
        list, moments, [&input](size_t j) { return input.moments[j].event_time; },
        [&input, &made](size_t j) {
          ++made;
          return input.moments[j];
        });
    ASSERT_EQ(made, moments);
    ASSERT_EQ(list.size(), service + moments);
    ASSERT_EQ(Keys(list), Keys(Stable(input.service, input.moments)));
  }
}

}  // namespace
}  // namespace coretest
