#include "sim/answer_reader.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

namespace sim {

namespace {

using nlohmann::json;

// The first elements of a long array of flat elements and the last ones shown; an array
// is long once it has more than kHead + kTail + 2 (so that at least three are left out).
constexpr size_t kHead = 4;
constexpr size_t kTail = 2;

// Texts of the plug-in are shown as they are; bytes that are not UTF-8 become U+FFFD.
std::string Compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string Indent(size_t depth) { return std::string(2 * depth, ' '); }

// A scalar as the parser hands it over, before anything is made of it.
struct Scalar {
  enum class Kind { kNull, kBoolean, kInteger, kUnsigned, kFloat, kString };
  Kind kind = Kind::kNull;
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsigned_integer = 0;
  double floating = 0;
  const std::string* text = nullptr;
};

int64_t AsInt(const Scalar& v) {
  if (v.kind == Scalar::Kind::kUnsigned) return static_cast<int64_t>(v.unsigned_integer);
  if (v.kind == Scalar::Kind::kInteger) return v.integer;
  return 0;
}
bool IsTrue(const Scalar& v) { return v.kind == Scalar::Kind::kBoolean && v.boolean; }
std::string AsText(const Scalar& v) { return v.kind == Scalar::Kind::kString ? *v.text : std::string(); }

// A JSON string as the library writes it. The parser has checked the text is UTF-8, so
// only quotes, backslashes and control characters need escaping: a text without any is
// written as it is, the others by the library.
std::string Quoted(const std::string& text) {
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
  if (plain) return "\"" + text + "\"";
  return Compact(json(text));
}

// The scalar as the library writes it, the common kinds without building a value.
std::string Compact(const Scalar& v) {
  switch (v.kind) {
    case Scalar::Kind::kNull: return "null";
    case Scalar::Kind::kBoolean: return v.boolean ? "true" : "false";
    case Scalar::Kind::kInteger: return std::to_string(v.integer);
    case Scalar::Kind::kUnsigned: return std::to_string(v.unsigned_integer);
    case Scalar::Kind::kFloat: return Compact(json(v.floating));
    case Scalar::Kind::kString: return Quoted(*v.text);
  }
  return "null";
}

// What an object or array is to the pictures.
enum class Role {
  kOther,
  kCandidate,        // may be a part: the document, or an object under a candidate's "data"
  kDataOfCandidate,  // a candidate's "data"
  kHeatList,         // a candidate's "barrage_list"
  kHeatItem,         // an object in it
  kHighlightList,    // a candidate's "highlight_list"
  kHighlightItem,    // an object in it
};

struct Candidate {
  bool valid = false;
  bool heat = false;
  bool highlights = false;
  bool playback = false;
  bool living = false;
  HeatPart heat_part;
  HighlightPart highlight_part;
  PlaybackPart playback_part;
  LivingPart living_part;
};

struct Frame {
  bool array = false;
  Role role = Role::kOther;
  size_t depth = 0;   // its closing bracket is indented by this many steps
  std::string text;   // the layout of its members or elements so far
  size_t count = 0;   // members or elements so far
  std::string key;    // the key of the member being read
  // An object while every member is a scalar: how it is written as an element of an array.
  bool flat = true;
  std::string compact = "{";
  // An array: every element so far flat; the elements held back while that holds (the
  // middle of a long array is left out from them), how many were left out, and whether
  // the rest is written as it comes.
  bool all_flat = true;
  bool direct = false;
  std::deque<std::string> held;
  size_t dropped = 0;
  size_t written = 0;
  bool no_separator = false;
  std::unique_ptr<Candidate> candidate;  // kCandidate
  HeatBucket bucket;                     // kHeatItem
  HighlightItem item;                    // kHighlightItem
};

class Reader final : public nlohmann::json_sax<json> {
 public:
  Reader(AnswerRead& result, const AnswerReadOptions& options) : result_(result), options_(options) {}

  bool null() override { return Value(Scalar{}); }
  bool boolean(bool value) override {
    Scalar v;
    v.kind = Scalar::Kind::kBoolean;
    v.boolean = value;
    return Value(v);
  }
  bool number_integer(number_integer_t value) override {
    Scalar v;
    v.kind = Scalar::Kind::kInteger;
    v.integer = value;
    return Value(v);
  }
  bool number_unsigned(number_unsigned_t value) override {
    Scalar v;
    v.kind = Scalar::Kind::kUnsigned;
    v.unsigned_integer = value;
    return Value(v);
  }
  bool number_float(number_float_t value, const string_t&) override {
    Scalar v;
    v.kind = Scalar::Kind::kFloat;
    v.floating = value;
    return Value(v);
  }
  bool string(string_t& value) override {
    Scalar v;
    v.kind = Scalar::Kind::kString;
    v.text = &value;
    return Value(v);
  }
  bool binary(binary_t&) override { return Value(Scalar{}); }
  bool start_object(std::size_t) override { return Open(false); }
  bool start_array(std::size_t) override { return Open(true); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t& key) override {
    Frame& f = frames_.back();
    f.key = std::move(key);
    if (f.role == Role::kCandidate) {
      Candidate& c = *f.candidate;
      if (f.key == "barrage_list") c.heat = true;
      if (f.key == "highlight_list") c.highlights = true;
      if (f.key == "replay_url") c.playback = true;
      if (f.key == "is_living") c.living = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool Value(const Scalar& value) {
    if (frames_.empty()) {
      if (options_.layout) result_.layout = Compact(value);
      return true;
    }
    Frame& f = frames_.back();
    ScalarPart(f, value);
    if (options_.layout) {
      if (f.array) {
        AddElement(f, Compact(value), true);
      } else {
        AddMember(f, Compact(value), false);
      }
    }
    return true;
  }

  bool Open(bool array) {
    Role role = Role::kOther;
    if (frames_.empty()) {
      if (!array) role = Role::kCandidate;
    } else {
      const Frame& parent = frames_.back();
      const std::string& key = parent.key;
      if (parent.role == Role::kCandidate && !parent.array) {
        if (key == "data" && !array) role = Role::kDataOfCandidate;
        if (key == "barrage_list" && array) role = Role::kHeatList;
        if (key == "highlight_list" && array) role = Role::kHighlightList;
      } else if (parent.role == Role::kDataOfCandidate && !array &&
                 (key == "living_info" || key == "playback_info" || key == "barrage_thermodynamic_info" ||
                  key == "highlight_replay_info")) {
        role = Role::kCandidate;
      } else if (parent.role == Role::kHeatList && !array) {
        role = Role::kHeatItem;
      } else if (parent.role == Role::kHighlightList && !array) {
        role = Role::kHighlightItem;
      }
    }
    Frame f;
    f.array = array;
    f.role = role;
    f.depth = frames_.size();
    if (role == Role::kCandidate) f.candidate = std::make_unique<Candidate>();
    frames_.push_back(std::move(f));
    return true;
  }

  bool Close() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    ContainerPart(f);
    std::string layout;
    bool flat = false;
    if (options_.layout) {
      if (f.array) {
        layout = FinishArray(f);
      } else if (f.count == 0) {
        layout = "{}";
        flat = true;
      } else if (f.flat && !frames_.empty() && frames_.back().array) {
        layout = f.compact + "}";
        flat = true;
      } else {
        layout = "{\n" + f.text + "\n" + Indent(f.depth) + "}";
      }
    }
    if (frames_.empty()) {
      if (options_.layout) result_.layout = std::move(layout);
      return true;
    }
    if (options_.layout) {
      Frame& parent = frames_.back();
      if (parent.array) {
        AddElement(parent, std::move(layout), flat);
      } else {
        AddMember(parent, layout, true);
      }
    }
    return true;
  }

  // ---- the layout ----

  void AddMember(Frame& f, const std::string& value, bool structured) {
    const std::string key = Quoted(f.key);
    if (f.count > 0) f.text += ",\n";
    f.text += Indent(f.depth + 1) + key + ": " + value;
    if (f.flat) {
      if (structured) {
        f.flat = false;
        std::string().swap(f.compact);
      } else {
        f.compact += (f.count > 0 ? "," : "") + key + ":" + value;
      }
    }
    ++f.count;
  }

  void AddElement(Frame& f, std::string element, bool flat) {
    ++f.count;
    if (f.count <= kHead) {
      f.all_flat = f.all_flat && flat;
      Write(f, element);
      if (f.count == kHead && !f.all_flat) f.direct = true;
      return;
    }
    if (f.direct) {
      Write(f, element);
      return;
    }
    if (!flat) {
      f.all_flat = false;
      FlushHeld(f);
      f.direct = true;
      Write(f, element);
      return;
    }
    f.held.push_back(std::move(element));
    // Held back beyond kTail + 2 means the array is long: its middle is left out.
    if (f.held.size() > kTail + (f.dropped == 0 ? 2 : 0)) {
      while (f.held.size() > kTail) {
        f.held.pop_front();
        ++f.dropped;
      }
    }
  }

  void Write(Frame& f, const std::string& piece) {
    if (f.written > 0 && !f.no_separator) f.text += ",\n";
    f.no_separator = false;
    f.text += Indent(f.depth + 1) + piece;
    ++f.written;
  }

  void FlushHeld(Frame& f) {
    if (f.dropped > 0) {
      f.text += ",\n" + Indent(f.depth + 1) + "... " + std::to_string(f.dropped) + " more ...\n";
      f.no_separator = true;
    }
    for (const std::string& piece : f.held) Write(f, piece);
    f.held.clear();
  }

  std::string FinishArray(Frame& f) {
    if (!f.direct) FlushHeld(f);
    if (f.written == 0) return "[]";
    return "[\n" + f.text + "\n" + Indent(f.depth) + "]";
  }

  // ---- the pictures ----

  void ScalarPart(Frame& f, const Scalar& value) {
    const std::string& key = f.key;
    switch (f.role) {
      case Role::kCandidate: {
        Candidate& c = *f.candidate;
        if (key == "valid") c.valid = IsTrue(value);
        if (key == "interval") c.heat_part.interval = AsInt(value);
        if (key == "has_max_barrage") c.heat_part.has_peak = IsTrue(value);
        if (key == "max_barrage_index") c.heat_part.peak_index = AsInt(value);
        if (key == "max_barrage_count") c.heat_part.peak_count = AsInt(value);
        if (key == "start_time") c.playback_part.start_time = c.living_part.start_time = AsInt(value);
        if (key == "end_time") c.playback_part.end_time = AsInt(value);
        if (key == "width") c.playback_part.width = AsInt(value);
        if (key == "height") c.playback_part.height = AsInt(value);
        if (key == "replay_url") c.playback_part.replay_url = AsText(value);
        if (key == "is_living") c.living_part.is_living = IsTrue(value);
        break;
      }
      case Role::kHeatItem:
        if (key == "from") f.bucket.from = AsInt(value);
        if (key == "to") f.bucket.to = AsInt(value);
        if (key == "count") f.bucket.count = AsInt(value);
        break;
      case Role::kHighlightItem:
        if (key == "event_time") f.item.event_time = AsInt(value);
        if (key == "type") f.item.type = AsInt(value);
        if (key == "vid") f.item.vid = AsInt(value);
        if (key == "title") f.item.title = AsText(value);
        if (key == "event_name") f.item.event_name = AsText(value);
        break;
      case Role::kHeatList:
        AddBucket(f, HeatBucket{});
        break;
      case Role::kHighlightList:
        AddHighlight(f, HighlightItem{});
        break;
      default:
        break;
    }
  }

  // `f` has just been taken off the stack; its parent, if any, is frames_.back().
  void ContainerPart(Frame& f) {
    if (f.role == Role::kCandidate && f.candidate->valid) {
      Candidate& c = *f.candidate;
      if (c.heat) result_.heat.push_back(std::move(c.heat_part));
      if (c.highlights) result_.highlights.push_back(std::move(c.highlight_part));
      if (c.playback) result_.playback.push_back(std::move(c.playback_part));
      if (c.living) result_.living.push_back(c.living_part);
    }
    if (frames_.empty()) return;
    Frame& parent = frames_.back();
    if (parent.role == Role::kHeatList) AddBucket(parent, f.bucket);
    if (parent.role == Role::kHighlightList) AddHighlight(parent, std::move(f.item));
  }

  // The candidate a list belongs to is the frame below it.
  Candidate& OwnerOf(const Frame& list) { return *frames_[list.depth - 1].candidate; }

  void AddBucket(Frame& list, const HeatBucket& bucket) { OwnerOf(list).heat_part.buckets.push_back(bucket); }

  void AddHighlight(Frame& list, HighlightItem item) {
    HighlightPart& part = OwnerOf(list).highlight_part;
    ++part.count;
    (item.type == kSoaringHighlightType ? part.soaring_times : part.service_times).push_back(item.event_time);
    if (part.head.size() < options_.highlight_head) {
      part.head.push_back(std::move(item));
    } else if (options_.highlight_tail > 0) {
      part.tail.push_back(std::move(item));
      if (part.tail.size() > options_.highlight_tail) part.tail.pop_front();
    }
  }

  AnswerRead& result_;
  const AnswerReadOptions& options_;
  std::vector<Frame> frames_;
};

}  // namespace

AnswerRead ReadAnswer(std::string_view text, const AnswerReadOptions& options) {
  AnswerRead result;
  Reader reader(result, options);
  result.is_json = json::sax_parse(text.data(), text.data() + text.size(), &reader, json::input_format_t::json, true);
  if (!result.is_json) {
    AnswerRead raw;
    if (options.layout) raw.layout = std::string(text);
    return raw;
  }
  return result;
}

}  // namespace sim
