/*
 * Generates the seeded traffic of the soak run together with the outcome expected of each piece.
 * NextMessage draws a host message from the caller's generator and works out its fate by parsing
 * or decoding the finished bytes; PlanAnswer builds a back-end answer, spoils some of them, and
 * has Classify decode the result the same way. The expectation therefore comes from the bytes
 * delivered, not from the kind of damage intended. The sequence of draws is part of the seed's
 * meaning: adding, dropping or moving one changes what follows it for the same seed.
 */
#include "soak_traffic.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include "catalogue.h"
#include "protocol/jce_reader.h"
#include "protocol/jce_writer.h"
#include "protocol/live_expand_info.h"
#include "sim/service_catalog.h"

namespace soak {

using nlohmann::json;
namespace catalogue = replay::catalogue;
using catalogue::kAllReplayInfo;
using catalogue::kBarrageThermodynamic;
using catalogue::kGetLiveExpandInfoRsp;
using catalogue::kHighlightReplay;
using catalogue::kLiveExpandInfoUpdate;
using catalogue::kLivingInfo;
using catalogue::kRealTimePlayback;
using catalogue::kUpdateReplayInfo;

// The +1 keeps seed 0 with stream 0 from starting at zero, which the steps below would leave at
// zero. Overflow is plain unsigned wrap-around. For one seed, two different streams never give the
// same result, because each step can be inverted.
uint64_t MixSeed(uint64_t seed, uint64_t stream) {
  // splitmix64 over the pair: neighbouring streams get unrelated generators.
  uint64_t z = seed + 0x9E3779B97F4A7C15ULL * (stream + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Strict check: besides malformed sequences it refuses overlong forms, surrogates and code points
// above U+10FFFF. Classify uses it to tell which texts count as poison, so a laxer check here
// would make the expected outcomes wrong.
bool IsValidUtf8(const std::string& text) {
  // Plain char may be signed, and then bytes from 0x80 up would compare as negative numbers below.
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra = 0;
    uint32_t cp = 0;
    // The smallest code point that needs a sequence of this length; anything lower is an overlong
    // form.
    uint32_t min = 0;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. They fall
    // to the final else, like stray continuation bytes and everything from 0xF5 up.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
      min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
      min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
      min = 0x10000;
    } else {
      return false;
    }
    for (size_t k = 1; k <= extra; ++k) {
      // The text ends inside a sequence, as "\xC3" does at the very end.
      if (i + k >= n) return false;
      const unsigned char d = s[i + k];
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // E0 80 AF gives 0x2F, below the minimum 0x800; ED A0 80 gives the surrogate 0xD800; F4 90 80
    // 80 gives 0x110000. The byte patterns alone let all three through.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

namespace {

// ---- Texts -------------------------------------------------------------------------

const std::vector<std::string> kTextPieces = {
    "abc",  "rtmp://cdn.example/live", "\xE5\xBC\xB9\xE5\xB9\x95",  // 弹幕
    "\xC3\xA9", "\xF0\x9F\x98\x80",                                   // é, an emoji
    "\"q\"", "back\\slash", "\x01", "\n", "", "ZELK", "12345", "a b", "?x=1&y=2"};

// Sequences the serialiser rejects: a stray continuation byte, a cut sequence, an
// overlong form, a surrogate, a code point above U+10FFFF, a byte that never occurs.
const std::vector<std::string> kBadPieces = {"\x80", "\xC3", "\xC0\xAF", "\xED\xA0\x80",
                                             "\xF4\x90\x80\x80", "\xE2\x82", "\xFF"};

// Pieces are whole sequences, so joining them stays valid UTF-8. The result can be empty.
std::string ValidText(Rng& rng) {
  std::string out;
  const int64_t pieces = rng.Range(0, 4);
  for (int64_t i = 0; i < pieces; ++i) out += rng.Pick(kTextPieces);
  return out;
}

// Stays invalid whatever surrounds the bad piece: valid text never starts with a continuation
// byte, so it can't complete a cut sequence, nor can the text before it take in a stray byte.
std::string BadText(Rng& rng) { return ValidText(rng) + rng.Pick(kBadPieces) + ValidText(rng); }

// ---- Parameter texts ---------------------------------------------------------------

std::string TimeValue(Rng& rng) {
  // The results are raw JSON tokens, not strings to be quoted. The odd cases sit at the edges of
  // conversion: a fraction, a boolean, the largest unsigned and smallest signed 64-bit values, a
  // float beyond the signed range and 2^32. All of them still pass FateOfText as a number or
  // boolean.
  switch (rng.Range(0, 15)) {
    case 0: return "0";
    case 1: return "-1";
    case 2: return std::to_string(-rng.Range(1, 100000));
    case 3: return std::to_string(kNow - rng.Range(0, 18000)) + ".75";
    case 4: return rng.Chance(50) ? "true" : "false";
    case 5: return "18446744073709551615";
    case 6: return "1e19";
    case 7: return "-9223372036854775808";
    case 8: return "4294967296";
    default: return std::to_string(kNow - rng.Range(0, 18000));
  }
}

std::string IntervalValue(Rng& rng) {
  // 30 is listed twice to double its weight.
  return rng.Pick(std::vector<std::string>{"30", "30", "60", "1", "0", "31", "-30", "4294967295", "30.9", "true"});
}

// None of these is a number or a boolean, so each fails the type test for every key but
// material_id, for which the quoted ones would fit.
std::string WrongTypeValue(Rng& rng) {
  return rng.Pick(std::vector<std::string>{"\"30\"", "null", "[]", "{}", "[1]", "\"\""});
}

// dump throws on invalid UTF-8, so only valid text may come in; BrokenText splices its bad text in
// raw for that reason.
std::string JsonString(const std::string& text) { return json(text).dump(); }

std::string MaterialValue(Rng& rng) {
  // Texts that survive as strings; invalid UTF-8 inside a JSON text is a parse error and
  // has its own case below.
  return JsonString(ValidText(rng) + std::to_string(rng.Range(0, 999)));
}

// Only whitespace that JSON allows between tokens, so it never changes the fate of a text.
std::string Space(Rng& rng) { return rng.Pick(std::vector<std::string>{"", "", " ", "\n", "\t "}); }

// Names are quoted here, but values must already be JSON tokens. The members are taken by value
// since they may be extended and shuffled.
std::string ObjectText(Rng& rng, std::vector<std::pair<std::string, std::string>> members) {
  // The nested start_time must not be mistaken for the key at the top level.
  if (rng.Chance(20)) members.emplace_back("extra", "{\"nested\":[1,2,{\"start_time\":3}]}");
  // The shuffle gets an engine of its own, so the main generator moves on by one draw however many
  // members there are.
  if (rng.Chance(30)) std::shuffle(members.begin(), members.end(), std::mt19937_64(rng.Next()));
  std::string out = Space(rng) + "{";
  for (size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += ",";
    out += Space(rng) + JsonString(members[i].first) + Space(rng) + ":" + Space(rng) + members[i].second;
  }
  return out + Space(rng) + "}" + Space(rng);
}

// A text that the JSON library refuses, built around a valid one.
std::string BrokenText(Rng& rng, const std::string& valid) {
  switch (rng.Range(0, 10)) {
    // The cut may remove nothing but trailing whitespace and leave a valid text, so callers must
    // not assume a parse error; FateOfText judges the result. The text passed in must not be
    // empty, which holds even for an object without members.
    case 0: return valid.substr(0, static_cast<size_t>(rng.Range(0, static_cast<int64_t>(valid.size()) - 1)));
    case 1: return valid + " x";
    case 2: return valid + "/*c*/";
    case 3: return "{'start_time':1}";
    case 4: return "{\"start_time\":1,}";
    // Refused only where the text is parsed: a windowed id gives a parse error, while the others
    // take an empty text as no parameters and are queued.
    case 5: return "";
    case 6: return "{\"material_id\":\"" + BadText(rng) + "\",\"start_time\":1,\"end_time\":2}";
    case 7: return "NaN";
    // Correct syntax, but the number is beyond the double range, so the library raises a different
    // exception than for a syntax error.
    case 8: return "{\"start_time\":1e400,\"end_time\":1}";
    case 9: return "  ";
    default: {
      std::string garbage;
      const int64_t n = rng.Range(1, 24);
      // Zero is left out because it would end the text early. A short run may happen to be valid
      // JSON, such as a single digit.
      for (int64_t i = 0; i < n; ++i) garbage += static_cast<char>(rng.Range(1, 255));
      return garbage;
    }
  }
}

std::string NonObjectText(Rng& rng) {
  return rng.Pick(std::vector<std::string>{"[1,2]", "42", "\"start_time\"", "null", "true", "[]",
                                           "[{\"start_time\":1,\"end_time\":2}]"});
}

// The request messages whose keys are all required: their parameters are a window.
bool Windowed(int32_t id) {
  return id == kRealTimePlayback.id || id == kBarrageThermodynamic.id || id == kHighlightReplay.id;
}

// The request messages the ledger knows how to judge; a message new to the catalogue
// joins the traffic once the ledger has its flow.
const std::vector<int32_t>& RequestIds() {
  static const std::vector<int32_t> ids = {kRealTimePlayback.id, kBarrageThermodynamic.id, kHighlightReplay.id,
                                           kLivingInfo.id,       kAllReplayInfo.id,        kUpdateReplayInfo.id};
  return ids;
}

// Keys of each request message's row, in reading order.
const std::vector<std::string>& RowKeys(int32_t id) {
  static const std::vector<std::string> window = {"start_time", "end_time"};
  static const std::vector<std::string> heat = {"start_time", "end_time", "interval"};
  static const std::vector<std::string> all = {"material_id", "type", "seek_time_stamp", "req_end_time"};
  static const std::vector<std::string> update = {"material_id", "req_start_time", "req_end_time"};
  static const std::vector<std::string> none;
  switch (id) {
    case kRealTimePlayback.id:
    case kHighlightReplay.id: return window;
    case kBarrageThermodynamic.id: return heat;
    case kAllReplayInfo.id: return all;
    case kUpdateReplayInfo.id: return update;
    // Living info lands here too: it has no keys to read.
    default: return none;
  }
}

std::string ValueFor(Rng& rng, const std::string& key) {
  if (key == "material_id") return MaterialValue(rng);
  if (key == "interval") return IntervalValue(rng);
  if (key == "type") return rng.Pick(std::vector<std::string>{"0", "1", "2", "-1", "7.5", "true"});
  // An end of 0 is made more frequent than the one case in sixteen TimeValue gives it.
  if (key == "req_end_time" && rng.Chance(30)) return "0";
  return TimeValue(rng);
}

std::string RequestText(Rng& rng, int32_t id) {
  const std::vector<std::string>& keys = RowKeys(id);
  const bool windowed = Windowed(id);
  std::vector<std::pair<std::string, std::string>> members;
  const int64_t roll = rng.Range(0, 99);
  if (windowed) {
    for (const std::string& key : keys) members.emplace_back(key, ValueFor(rng, key));
    // Every value drawn for these keys is a number or a boolean, so rolls 0 to 54 always give a
    // text that is queued.
    if (roll < 55) return ObjectText(rng, members);
    if (roll < 65) {  // one key missing
      members.erase(members.begin() + rng.Range(0, static_cast<int64_t>(members.size()) - 1));
      return ObjectText(rng, members);
    }
    if (roll < 75) {  // all present, one of the wrong kind
      members[static_cast<size_t>(rng.Range(0, static_cast<int64_t>(members.size()) - 1))].second =
          WrongTypeValue(rng);
      return ObjectText(rng, members);
    }
    if (roll < 80) {  // a near miss of a key name
      // The first key is start_time in each windowed row, so the renamed one counts as missing and
      // the message is ignored.
      members[0].first = "startTime";
      return ObjectText(rng, members);
    }
    if (roll < 90) return BrokenText(rng, ObjectText(rng, members));
    return NonObjectText(rng);
  }
  // All replay info and update replay info: any subset of the row.
  for (const std::string& key : keys) {
    // Each key is kept or dropped by itself, so there may be no members at all; a missing key is
    // not an error for these messages.
    if (rng.Chance(70)) members.emplace_back(key, ValueFor(rng, key));
  }
  if (roll < 12) return "";
  if (roll < 62) return ObjectText(rng, members);
  // With no members there is nothing to spoil, and rolls 62 to 73 fall through to the broken text.
  if (roll < 74 && !members.empty()) {
    auto& member = members[static_cast<size_t>(rng.Range(0, static_cast<int64_t>(members.size()) - 1))];
    // material_id is the one key that wants a string, so its wrong values are the other way round:
    // "30" in quotes would be right for it.
    member.second = member.first == "material_id" ? rng.Pick(std::vector<std::string>{"7", "null", "[]", "true"})
                                                  : WrongTypeValue(rng);
    return ObjectText(rng, members);
  }
  if (roll < 86) return BrokenText(rng, ObjectText(rng, members));
  return NonObjectText(rng);
}

// What OnMessage must do with a request text (up to its zero byte), as the command
// dispatch reads it: parse with the JSON library, then test and convert the row's keys.
MessageFate FateOfText(int32_t id, const char* text) {
  // The text of a living-info message plays no part, so even garbage is queued.
  if (id == kLivingInfo.id) return MessageFate::kQueued;
  const bool windowed = Windowed(id);
  if (text == nullptr) return windowed ? MessageFate::kIgnored : MessageFate::kQueued;
  // A windowed id doesn't stop here: its empty text goes on to the parser and becomes a parse
  // error.
  if (!windowed && *text == '\0') return MessageFate::kQueued;
  json params;
  try {
    // The arguments ask for exceptions and for comments to be refused. The end comes from strlen,
    // so bytes after the first zero are not seen.
    params = json::parse(text, text + std::strlen(text), nullptr, true, false);
  } catch (const json::exception&) {
    // A syntax error, or a number beyond the double range (out_of_range 406).
    return MessageFate::kParseError;
  }
  const std::vector<std::string>& keys = RowKeys(id);
  // Valid JSON that is not an object raises nothing: it lacks the window some ids need, and counts
  // as no parameters for the others.
  if (!params.is_object()) return windowed ? MessageFate::kIgnored : MessageFate::kQueued;
  if (windowed) {
    // All keys are looked for before any value is tested. A window with start_time "30" in quotes
    // and no end_time is thus ignored, not a type error.
    for (const std::string& key : keys) {
      if (!params.contains(key)) return MessageFate::kIgnored;
    }
  }
  for (const std::string& key : keys) {
    if (!params.contains(key)) continue;
    const json& value = params[key];
    // Fractions and booleans fit as well as integers; null does not, though its key is present.
    const bool fits = key == "material_id" ? value.is_string() : (value.is_number() || value.is_boolean());
    if (!fits) return MessageFate::kTypeError;
  }
  return MessageFate::kQueued;
}

// ---- Barrage-soaring payloads ------------------------------------------------------

int64_t SoaringTime(Rng& rng) {
  // The first two cases cannot give 60 either, since they end at 59 and at -1; only the default
  // needs the guard.
  switch (rng.Range(0, 9)) {
    case 0: return rng.Range(0, 59);  // wraps below zero when moved a minute earlier
    case 1: return -rng.Range(1, 1000);
    default: {
      // The moment 60 becomes 0, the window of every failed highlight request; it
      // would turn such a failure into a delivery, which the run cannot tell apart.
      const int64_t t = kNow - rng.Range(0, 18000);
      return t == 60 ? 61 : t;
    }
  }
}

std::vector<char> Encode(const ZELK::LiveExpandInfo& payload) {
  taf::JceWriter writer;
  payload.writeTo(writer);
  return std::vector<char>(writer.data(), writer.data() + writer.size());
}

// Writes *null_data only for rolls from 90 up; otherwise the flag keeps the value the caller gave
// it.
std::vector<char> PayloadBytes(Rng& rng, bool* null_data) {
  ZELK::LiveExpandInfo payload;
  const int64_t n = rng.Range(0, 5);
  for (int64_t i = 0; i < n; ++i) {
    ZELK::BarrageSoaringItem item;
    item.type = static_cast<int32_t>(rng.Range(0, 3));
    item.timeStamp = SoaringTime(rng);
    payload.barrageSoaringList.push_back(item);
  }
  const int64_t roll = rng.Range(0, 99);
  if (roll < 50) return Encode(payload);
  if (roll < 58) return Encode(ZELK::LiveExpandInfo{});
  if (roll < 66) {  // the list under another tag
    taf::JceWriter writer;
    writer.write(payload.barrageSoaringList, 1);
    return std::vector<char>(writer.data(), writer.data() + writer.size());
  }
  if (roll < 76) {
    std::vector<char> bytes = Encode(payload);
    // The cut may take everything or nothing. An empty result is a data error, and a shorter one
    // is judged by decoding it.
    bytes.resize(static_cast<size_t>(rng.Range(0, static_cast<int64_t>(bytes.size()))));
    return bytes;
  }
  if (roll < 84) {
    std::vector<char> bytes(static_cast<size_t>(rng.Range(1, 40)));
    for (char& c : bytes) c = static_cast<char>(rng.Range(0, 255));
    return bytes;
  }
  if (roll < 90) return {0x09, 0x00, static_cast<char>(0xFF)};  // a list of count -1
  *null_data = roll < 95;
  // Both variants carry no bytes: rolls 90 to 94 come as a null pointer, 95 to 99 as a real
  // pointer with length zero.
  return {};
}

// Draws payloads until one is free of the moment 60, then records what the decoder makes of it.
// The loop is needed because damaged bytes can decode to 60 although SoaringTime never returns it.
HostMessage PayloadMessage(Rng& rng, int32_t id) {
  for (;;) {
    HostMessage m;
    m.id = id;
    m.fate = MessageFate::kPayload;
    m.data = PayloadBytes(rng, &m.null_data);
    // A null pointer still comes with some length: the handler must look at the pointer.
    m.length = m.null_data ? static_cast<uint32_t>(rng.Range(0, 16)) : static_cast<uint32_t>(m.data.size());
    if (m.null_data || m.length == 0) {
      m.payload = PayloadFate::kDataError;
      return m;
    }
    // Decoding decides the fate, since truncated or random bytes may still form a readable
    // payload.
    try {
      taf::JceReader reader;
      reader.setBuffer(m.data.data(), m.data.size());
      ZELK::LiveExpandInfo decoded;
      decoded.readFrom(reader);
      bool has_zero_moment = false;
      for (const auto& item : decoded.barrageSoaringList) has_zero_moment |= item.timeStamp == 60;
      if (has_zero_moment) continue;  // see SoaringTime
      m.payload = PayloadFate::kStored;
      // Can be zero: an empty list that decodes is still stored, not a failure.
      m.stored_items = decoded.barrageSoaringList.size();
    } catch (...) {
      m.payload = PayloadFate::kCatch;
    }
    return m;
  }
}

}  // namespace

// Picks the id first, then builds data to suit it, and works out the fate last, once the tail and
// the null flag are settled.
HostMessage NextMessage(Rng& rng) {
  // Ids the plug-in does not serve, as the catalogue proves them: one that a new row
  // serves leaves this list instead of being sent as a message nobody models here.
  static const std::vector<int32_t> kOtherIds = [] {
    // The candidates are filtered once, on the first call. They include negative ids and both ends
    // of the 32-bit range.
    std::vector<int32_t> ids = {0, 1, 33, 40, 41, 15045, 15046, 15049, -1, std::numeric_limits<int32_t>::max(),
                                std::numeric_limits<int32_t>::min(), 65535};
    ids.erase(std::remove_if(ids.begin(), ids.end(), [](int32_t id) { return catalogue::FindHostMessage(id) != nullptr; }),
              ids.end());
    return ids;
  }();
  const int64_t roll = rng.Range(0, 99);
  int32_t id;
  if (roll < 14) id = kRealTimePlayback.id;
  else if (roll < 27) id = kBarrageThermodynamic.id;
  else if (roll < 41) id = kHighlightReplay.id;
  else if (roll < 53) id = kLivingInfo.id;
  else if (roll < 62) id = kAllReplayInfo.id;
  else if (roll < 71) id = kUpdateReplayInfo.id;
  else if (roll < 77) id = kGetLiveExpandInfoRsp.id;
  else if (roll < 83) id = kLiveExpandInfoUpdate.id;
  else id = rng.Pick(kOtherIds);
  // Of the 17 rolls in a hundred from 83 up, about half are turned back into request ids, leaving
  // roughly 8 or 9 messages in a hundred with an unserved id.
  if (roll >= 83 && rng.Chance(50)) id = rng.Pick(RequestIds());  // keep the served ids busy

  // A catalogue row that is not a request carries a binary payload, so none of the text handling
  // below applies.
  if (!catalogue::IsRequest(id) && catalogue::FindHostMessage(id) != nullptr) return PayloadMessage(rng, id);

  HostMessage m;
  m.id = id;
  m.with_callback = !rng.Chance(12);
  std::string text;
  if (catalogue::IsRequest(id)) {
    text = id == kLivingInfo.id ? (rng.Chance(50) ? "" : BrokenText(rng, "{}")) : RequestText(rng, id);
    // Null data only where its meaning is fixed: ignored where keys are required,
    // requested for the living info.
    m.null_data = (Windowed(id) || id == kLivingInfo.id) && rng.Chance(5);
  } else {
    // An unserved id gets a playback text, which would mean something under another id; its fate
    // stays kUnknownId whatever the text holds.
    text = RequestText(rng, kRealTimePlayback.id);
  }
  m.data.assign(text.begin(), text.end());
  // The text ends at its zero byte, whatever follows it.
  if (!m.null_data && rng.Chance(8)) {
    // The zero is built by count because a literal starting with it would be taken as an empty
    // string.
    const std::string tail = std::string(1, '\0') + "garbage\x01\xFF";
    m.data.insert(m.data.end(), tail.begin(), tail.end());
  }
  // The length counts the tail after the zero byte, so a handler that trusted the length over the
  // terminator would read the garbage too. With null data it is 0, even if m.data still holds
  // text.
  m.length = m.null_data ? 0 : static_cast<uint32_t>(m.data.size());
  if (catalogue::IsRequest(id)) {
    // The terminator goes on a copy and is not counted in the length, matching how the soak test
    // delivers the buffer.
    std::vector<char> terminated = m.data;
    terminated.push_back('\0');
    m.fate = FateOfText(id, m.null_data ? nullptr : terminated.data());
  } else {
    m.fate = MessageFate::kUnknownId;
  }
  return m;
}

// ---- Back-end answers ----------------------------------------------------------------

const char* FunctionOf(Flow flow) {
  switch (flow) {
    case Flow::kLiving: return catalogue::kGetLivingInfo.function;
    case Flow::kPlayback: return catalogue::kGetAnchorTransRecordHls.function;
    case Flow::kHeat: return catalogue::kGetLiveBarrageThermodynamic.function;
    case Flow::kHighlight: return catalogue::kGetHighlightReplay.function;
  }
  return "";
}

// The inverse of FunctionOf, by search, so the two can't disagree. It relies on the flows being
// numbered from 0 to kFlowCount - 1, and leaves *flow alone when nothing matches.
bool FlowOf(const std::string& function, Flow* flow) {
  for (int i = 0; i < kFlowCount; ++i) {
    if (function == FunctionOf(static_cast<Flow>(i))) {
      *flow = static_cast<Flow>(i);
      return true;
    }
  }
  return false;
}

// Only the four messages with a flow of their own come out; all replay info and update replay info
// never do.
int32_t MessageOf(Flow flow) {
  switch (flow) {
    case Flow::kLiving: return kLivingInfo.id;
    case Flow::kPlayback: return kRealTimePlayback.id;
    case Flow::kHeat: return kBarrageThermodynamic.id;
    case Flow::kHighlight: return kHighlightReplay.id;
  }
  return 0;
}

const char* ClassName(AnswerClass cls) {
  switch (cls) {
    case AnswerClass::kTransportError: return "transport error";
    case AnswerClass::kUndecodable: return "undecodable";
    case AnswerClass::kReturnCode: return "return code";
    case AnswerClass::kServiceCode: return "head code";
    case AnswerClass::kOk: return "ok";
  }
  return "";
}

namespace {

std::string MaybeBad(Rng& rng, bool bad) { return bad ? BadText(rng) : ValidText(rng); }

// Poison goes into the parts that make up the stream URL, harmless bad text into fields that
// Classify doesn't read.
json LivingReply(Rng& rng, bool poison, bool harmless) {
  json lines = json::array();
  const int64_t n = rng.Range(0, 4);
  const bool all_bad = poison && rng.Chance(50);
  // -1 matches no line. With no lines at all, the poison has nowhere to go and the reply is an
  // ordinary one.
  const int64_t bad_line = poison ? rng.Range(0, std::max<int64_t>(0, n - 1)) : -1;
  const int64_t bad_part = rng.Range(0, 3);
  for (int64_t i = 0; i < n; ++i) {
    const bool bad = all_bad || i == bad_line;
    json line;
    // "zelk" and "ZELK " are near misses: the choice of line compares the type exactly.
    line["cdnType"] = rng.Pick(std::vector<std::string>{"ZELK", "ZELK", "zelk", "ZELK ", "TX", "AL", ""});
    // When all lines are bad, each has a bad urlBase, so the URL is poisoned whichever line is
    // chosen. With a single bad line it depends on that line being picked.
    line["urlBase"] = MaybeBad(rng, bad && (all_bad || bad_part == 0));
    line["streamName"] = MaybeBad(rng, bad && bad_part == 1);
    line["urlSuffix"] = bad && bad_part == 2 ? BadText(rng) : rng.Pick(std::vector<std::string>{"flv", "m3u8", ""});
    line["urlQuery"] = MaybeBad(rng, bad && bad_part == 3);
    line["priority"] = rng.Range(-5, 40);
    if (harmless) line["text9"] = BadText(rng);
    lines.push_back(line);
  }
  json detail;
  detail["presenterUid"] = rng.Chance(10) ? int64_t{-1} : rng.Range(1, 1000000);
  detail["liveId"] = rng.Chance(10) ? int64_t{-1} : rng.Range(1, 1LL << 40);
  detail["startTime"] = rng.Chance(5) ? int64_t{-1} : kNow - rng.Range(0, 5 * 3600);
  detail["streamInfoList"] = lines;
  if (harmless) detail["text12"] = BadText(rng);
  json reply;
  // 2 counts as living as well, since the test is for non-zero.
  reply["isLiving"] = rng.Pick(std::vector<int64_t>{0, 1, 1, 1, 2});
  reply["detail"] = detail;
  if (harmless) reply["text4"] = BadText(rng);
  return reply;
}

json PlaybackReply(Rng& rng, bool poison, bool harmless) {
  json reply;
  reply["replayUrl"] = poison ? BadText(rng) : "https://replay.example/" + ValidText(rng) + ".m3u8";
  reply["startTime"] = rng.Chance(5) ? int64_t{-1} : kNow - rng.Range(0, 7200);
  // Drawn apart from the start, so the end can lie before it: a start 100 before kNow and an end
  // 500 before.
  reply["endTime"] = kNow - rng.Range(0, 600);
  reply["height"] = rng.Range(0, 1080);
  reply["width"] = rng.Range(0, 1920);
  if (harmless) reply["text3"] = BadText(rng);
  return reply;
}

json Head(Rng& rng, bool fail, bool harmless) {
  json head;
  head["code"] = fail ? rng.Pick(std::vector<int64_t>{1, -1, 500, std::numeric_limits<int32_t>::min()}) : 0;
  // The head's message is only ever logged, so invalid UTF-8 in it is harmless.
  head["msg"] = MaybeBad(rng, harmless);
  return head;
}

json HeatReply(Rng& rng, bool fail, bool harmless) {
  json items = json::array();
  const int64_t n = rng.Range(0, 10);
  int64_t from = rng.Range(0, 30);
  for (int64_t i = 0; i < n; ++i) {
    json item;
    item["from"] = from;
    item["to"] = from + 30;
    item["count"] = rng.Chance(5) ? rng.Range(-5, -1) : rng.Range(0, 60);
    items.push_back(item);
    // Buckets join up without gaps: a first start of 12 gives 12 to 42, then 42 to 72.
    from += 30;
  }
  json reply;
  reply["head"] = Head(rng, fail, harmless);
  reply["field1"] = rng.Range(0, 100);
  reply["items"] = items;
  return reply;
}

json HighlightReply(Rng& rng, bool fail, bool poison, bool harmless) {
  json items = json::array();
  const int64_t n = rng.Range(0, 5);
  const bool nick_bad = poison && rng.Chance(50);
  // The poison goes either into the nick or into one item, never both, because Classify treats
  // them differently: a bad nick is certain poison, a bad item only possible poison.
  const int64_t bad_item = poison && !nick_bad ? rng.Range(0, std::max<int64_t>(0, n - 1)) : -1;
  for (int64_t i = 0; i < n; ++i) {
    const bool bad = i == bad_item;
    // Drawn for every item, bad or not, so the number of draws doesn't depend on where the poison
    // falls.
    const int64_t bad_field = rng.Range(0, 5);
    json item;
    item["type"] = rng.Pick(std::vector<int64_t>{0, 1, 1, 2, -1});
    item["vid"] = rng.Range(0, 1LL << 40);
    item["vurl"] = MaybeBad(rng, bad && bad_field == 0);
    item["title"] = MaybeBad(rng, bad && bad_field == 1);
    item["cover"] = MaybeBad(rng, bad && bad_field == 2);
    item["duration"] = bad && bad_field == 3 ? BadText(rng) : std::to_string(rng.Range(5, 120));
    item["width"] = rng.Range(0, 1920);
    item["height"] = rng.Range(0, 1080);
    item["eventTime"] = rng.Chance(5) ? int64_t{-1} : kNow - rng.Range(0, 5 * 3600);
    item["eventName"] = MaybeBad(rng, bad && bad_field == 4);
    item["heroName"] = MaybeBad(rng, bad && bad_field == 5);
    item["markUserCount"] = rng.Range(0, 500);
    items.push_back(item);
  }
  json reply;
  reply["head"] = Head(rng, fail, harmless);
  reply["anchorUid"] = rng.Range(1, 1000000);
  reply["anchorNick"] = nick_bad ? BadText(rng) : ValidText(rng);
  reply["liveId"] = rng.Range(1, 1LL << 40);
  reply["items"] = items;
  return reply;
}

// The lookup is not tested for null, so each flow's function must be in the service catalogue.
std::vector<char> EncodeReply(Flow flow, const json& reply, int32_t ret_code) {
  const sim::ServiceFunction* function = sim::FindServiceFunction(FunctionOf(flow));
  return sim::EncodeReplyPacket(*function, reply, ret_code, sim::ValueContext{kNow}, "/reply");
}

// Negative numbers wrap to 64 bits: -1 becomes 18446744073709551615.
uint64_t Bits(const json& value) { return static_cast<uint64_t>(value.get<int64_t>()); }
// Cuts to 32 bits first, then widens with the sign: -1 gives the same as Bits, but 2147483648
// becomes 18446744071562067968.
uint64_t SignExtended32(const json& value) {
  return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value.get<int64_t>())));
}

// The stream line the living-info flow picks: highest priority first (stable), passing
// over a first line of CDN type "ZELK" when there is a second.
const json& ChosenLine(const json& lines) {
  // Sorts indexes so the reply itself stays as it was. There must be at least one line, as
  // order[0] is read without a test.
  std::vector<size_t> order(lines.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stability decides ties: priorities 10, 40, 40 give the order 1, 2, 0.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return lines[a]["priority"].get<int32_t>() > lines[b]["priority"].get<int32_t>();
  });
  // Only the first line's type is looked at. The second is taken even if it is "ZELK" too, and a
  // lone "ZELK" line is used as it is.
  if (lines[order[0]]["cdnType"].get<std::string>() == "ZELK" && order.size() >= 2) return lines[order[1]];
  return lines[order[0]];
}

// Classifies the bytes exactly as handed to the reply handler.
void Classify(Flow flow, PlannedAnswer& planned) {
  // The tests run from the outside in: transport, decoding, return code, head code. The first
  // failure sets the class, and facts are filled only for an answer that passes them all.
  if (planned.answer.kind == sim::Answer::Kind::kTransportError) {
    planned.cls = AnswerClass::kTransportError;
    return;
  }
  const std::vector<char> none;
  // An answer without a reply buffer is judged like one with zero bytes.
  const std::vector<char>& bytes = planned.answer.reply ? *planned.answer.reply : none;
  json rsp;
  int32_t ret_code = 0;
  try {
    rsp = sim::DecodeReplyPacket(*sim::FindServiceFunction(FunctionOf(flow)), bytes.data(), bytes.size(),
                                 &ret_code);
  } catch (...) {
    planned.cls = AnswerClass::kUndecodable;
    return;
  }
  if (ret_code != 0) {
    planned.cls = AnswerClass::kReturnCode;
    return;
  }
  if ((flow == Flow::kHeat || flow == Flow::kHighlight) && rsp["head"]["code"].get<int64_t>() != 0) {
    planned.cls = AnswerClass::kServiceCode;
    return;
  }
  planned.cls = AnswerClass::kOk;
  json& facts = planned.facts;
  switch (flow) {
    case Flow::kLiving: {
      const json& detail = rsp["detail"];
      const bool living = rsp["isLiving"].get<int64_t>() != 0;
      const json& lines = detail["streamInfoList"];
      facts["is_living"] = living;
      facts["presenter_uid"] = Bits(detail["presenterUid"]);
      // These stay zero and the URL empty when the anchor is not living or there are no stream
      // lines, whatever the reply says in those fields.
      facts["live_id"] = uint64_t{0};
      facts["start_time"] = uint64_t{0};
      facts["stream_url"] = "";
      if (living && !lines.empty()) {
        const json& line = ChosenLine(lines);
        const std::string url = line["urlBase"].get<std::string>() + "/" + line["streamName"].get<std::string>() +
                                "." + line["urlSuffix"].get<std::string>() + "?" +
                                line["urlQuery"].get<std::string>() + "&uid=1000";
        // Judged on the joined URL of the chosen line, so bad text in a line passed over doesn't
        // count.
        planned.poison = !IsValidUtf8(url);
        facts["stream_url"] = url;
        facts["live_id"] = Bits(detail["liveId"]);
        facts["start_time"] = SignExtended32(detail["startTime"]);
      }
      break;
    }
    case Flow::kPlayback:
      planned.poison = !IsValidUtf8(rsp["replayUrl"].get<std::string>());
      // May hold invalid UTF-8: storing it in a json value is fine, only serialising it throws.
      facts["replay_url"] = rsp["replayUrl"];
      facts["start_time"] = SignExtended32(rsp["startTime"]);
      facts["end_time"] = SignExtended32(rsp["endTime"]);
      facts["width"] = rsp["width"];
      facts["height"] = rsp["height"];
      break;
    case Flow::kHeat:
      facts["barrage_count"] = rsp["items"].size();
      break;
    case Flow::kHighlight:
      planned.poison = !IsValidUtf8(rsp["anchorNick"].get<std::string>());
      for (const json& item : rsp["items"]) {
        for (const char* key : {"vurl", "title", "cover", "duration", "eventName", "heroName"}) {
          // Only a possibility, because which items are passed on is not worked out here.
          if (!IsValidUtf8(item[key].get<std::string>())) planned.maybe_poison = true;
        }
      }
      facts["anchor_nick"] = rsp["anchorNick"];
      facts["anchor_uid"] = Bits(rsp["anchorUid"]);
      facts["live_id"] = Bits(rsp["liveId"]);
      break;
  }
}

}  // namespace

// Depends on nothing but seed, flow and index, so the plan is the same whatever order or thread
// the requests come in. The flow sits above bit 40, which keeps flows apart as long as the index
// is below 2^40; flow 0 with index 5 uses stream 2^40 + 5.
PlannedAnswer PlanAnswer(uint64_t seed, Flow flow, uint64_t index) {
  Rng rng(MixSeed(seed, (static_cast<uint64_t>(flow) + 1) << 40 | index));
  PlannedAnswer planned;
  sim::Answer& answer = planned.answer;
  answer.latency = std::chrono::milliseconds(rng.Range(0, 2));

  const int64_t roll = rng.Range(0, 99);
  if (roll < 7) {
    answer.kind = sim::Answer::Kind::kTransportError;
    answer.error_type = static_cast<int32_t>(rng.Pick(std::vector<int64_t>{1, 2, -1, 0}));
    answer.error_code = static_cast<int32_t>(rng.Pick(std::vector<int64_t>{0, 504, -1, 7}));
    // Both codes at zero would carry no error at all, so one is forced.
    if (answer.error_type == 0 && answer.error_code == 0) answer.error_code = 110;
    answer.label = "transport error";
    Classify(flow, planned);
    return planned;
  }
  // The bands of roll don't overlap, so an answer gets one kind of damage at most. For living info
  // and playback, which have no head, rolls 27 to 32 give an ordinary reply.
  const bool head_fail = roll >= 27 && roll < 33 && (flow == Flow::kHeat || flow == Flow::kHighlight);
  const bool poison = roll >= 33 && roll < 43;
  const bool harmless = roll >= 46 && rng.Chance(15);
  json reply;
  switch (flow) {
    case Flow::kLiving: reply = LivingReply(rng, poison, harmless); break;
    case Flow::kPlayback: reply = PlaybackReply(rng, poison, harmless); break;
    // Nothing in a heat reply but the head's message takes bad text, so poison counts as harmless
    // for this flow.
    case Flow::kHeat: reply = HeatReply(rng, head_fail, harmless || poison); break;
    case Flow::kHighlight: reply = HighlightReply(rng, head_fail, poison, harmless); break;
  }
  int32_t ret_code = 0;
  if (roll >= 7 && roll < 13) {
    ret_code = static_cast<int32_t>(rng.Pick(std::vector<int64_t>{1, -1, 404, std::numeric_limits<int32_t>::min()}));
  }
  std::vector<char> bytes = EncodeReply(flow, reply, ret_code);
  answer.label = ret_code != 0 ? "return code" : head_fail ? "head code" : poison ? "invalid utf-8" : "reply";
  if (roll >= 13 && roll < 19) {
    // At least one byte is lost, and possibly all of them.
    bytes.resize(static_cast<size_t>(rng.Range(0, static_cast<int64_t>(bytes.size()) - 1)));
    answer.label = "truncated";
  } else if (roll >= 19 && roll < 23) {
    bytes.assign(static_cast<size_t>(rng.Range(0, 96)), '\0');
    for (char& c : bytes) c = static_cast<char>(rng.Range(0, 255));
    answer.label = "garbage";
  } else if (roll >= 23 && roll < 27) {
    const int64_t flips = rng.Range(1, 4);
    for (int64_t i = 0; i < flips; ++i) {
      // The mask is never zero, so each flip changes its byte, though two flips on the same byte
      // may cancel out.
      bytes[static_cast<size_t>(rng.Range(0, static_cast<int64_t>(bytes.size()) - 1))] ^=
          static_cast<char>(rng.Range(1, 255));
    }
    answer.label = "corrupted";
  } else if (roll >= 43 && roll < 46) {
    bytes.clear();
    answer.label = "empty";
  }
  // About half of the empty answers carry no buffer at all, the rest a buffer of size zero, so the
  // reply handler meets both.
  if (!(answer.label == "empty" && rng.Chance(50))) {
    answer.reply = std::make_shared<const std::vector<char>>(std::move(bytes));
  }
  // Must come after all damage is done. The label only names what was intended: a "corrupted"
  // reply that still decodes may well be classed as ok.
  Classify(flow, planned);
  return planned;
}

}  // namespace soak
