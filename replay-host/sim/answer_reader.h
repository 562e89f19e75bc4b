// What the reports take from an answer text (the reply of a message 34 to 37, the
// document of a notification 15045 or 15046), read once as it streams past, straight from
// the plug-in's own buffer and without a JSON tree: the text laid out for reading, and the
// pictures it holds. So an answer of 50 MB costs a report what it keeps of it, not a tree
// ten times the text.
//
// The layout: objects one key per line; an array whose elements are all flat (scalars, or
// objects of scalars) one element per line, the middle of a long one left out (the first
// four and the last two stay; the ndjson output carries every element); flat elements of
// an array written compactly. An array is judged as it streams: once its middle is being
// left out, a later element that is not flat is shown after the count of those left out.
// Text that is not JSON is kept as it is.
//
// The pictures are the parts whose "valid" is true, in the shapes the plug-in sends: at the
// top of the document, or under "data" in "living_info", "playback_info",
// "barrage_thermodynamic_info" and "highlight_replay_info" (and so on down).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "barrage_soaring.h"

namespace sim {

// A heat curve (an object with "barrage_list").
struct HeatBucket {
  int64_t from = 0;
  int64_t to = 0;
  int64_t count = 0;
};
struct HeatPart {
  int64_t interval = 0;
  bool has_peak = false;  // "has_max_barrage"
  int64_t peak_index = 0;
  int64_t peak_count = 0;
  std::vector<HeatBucket> buckets;
};

// The highlight type of a barrage-soaring moment, the others being the service's.
inline constexpr int64_t kSoaringHighlightType = replay::kBarrageSoaringType;

// Highlights (an object with "highlight_list"): the time of every one, and the details of
// the first and the last few (as many as the reader was asked to keep).
struct HighlightItem {
  int64_t event_time = 0;
  int64_t type = 0;
  int64_t vid = 0;
  std::string title;
  std::string event_name;
};
struct HighlightPart {
  size_t count = 0;                     // every highlight of the list
  std::vector<int64_t> service_times;   // event times of those of the service (type not 1001)
  std::vector<int64_t> soaring_times;   // event times of the barrage-soaring moments (type 1001)
  std::vector<HighlightItem> head;      // the first ones, in list order
  std::deque<HighlightItem> tail;       // the last ones after those, in list order
  // Whether head and tail hold every highlight.
  bool Whole() const { return head.size() + tail.size() == count; }
};

// A recording (an object with "replay_url") and living info (one with "is_living").
struct PlaybackPart {
  int64_t start_time = 0;
  int64_t end_time = 0;
  int64_t width = 0;
  int64_t height = 0;
  std::string replay_url;
};
struct LivingPart {
  bool is_living = false;
  int64_t start_time = 0;
};

struct AnswerReadOptions {
  bool layout = true;          // make the text laid out for reading
  size_t highlight_head = 50;  // details kept of the first highlights of a list
  size_t highlight_tail = 10;  // and of the last ones
};

struct AnswerRead {
  bool is_json = false;
  std::string layout;  // the text laid out for reading; the text itself when it is not JSON
  // The valid parts, in the order their objects end in the text; none when it is not JSON.
  std::vector<HeatPart> heat;
  std::vector<HighlightPart> highlights;
  std::vector<PlaybackPart> playback;
  std::vector<LivingPart> living;
};

AnswerRead ReadAnswer(std::string_view text, const AnswerReadOptions& options = AnswerReadOptions{});

}  // namespace sim
