/*
 * Turns JSON text into a checked Scenario and later walks its messages again without holding them
 * together in memory. ScenarioSource::Read gives a fresh Bytes for each pass; ScenarioReader pulls
 * characters from it through ByteCursor, builds a tree of the top-level values and passes the
 * elements of "messages" to a callback. ScenarioParser::Parse checks and counts those elements as
 * they pass, then checks the rest of the tree through Object. The steps are given the source, the
 * clock and the counts, so ForEach reads the text again and runs the same ParseStep with the same
 * clock.
 */
#include "sim/scenario.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/user_identity.h"
#include "sim/relative_time.h"
#include "sim/scenario_error.h"
#include "sim/service_catalog.h"

namespace sim {

namespace {

using nlohmann::json;

// An object whose keys must all be among `known`.
class Object {
 public:
  Object(const json& value, std::string pointer, std::initializer_list<const char*> known)
      : Object(value, std::move(pointer), std::vector<const char*>(known)) {}
  // The Object keeps a reference to `value`, which must outlive it. `known` is only read during
  // construction, so a temporary list will do.
  Object(const json& value, std::string pointer, const std::vector<const char*>& known)
      : value_(value), pointer_(std::move(pointer)) {
    // The accessors below count on an object, and the code after a call of Expected counts on it
    // not returning.
    if (!value.is_object()) Expected(pointer_, "an object", value);
    for (const auto& item : value.items()) {
      const bool ok = std::any_of(known.begin(), known.end(), [&](const char* k) { return item.key() == k; });
      if (!ok) {
        std::string names;
        for (const char* k : known) names += (names.empty() ? "" : ", ") + std::string(k);
        // The pointer names the unknown key itself rather than the object around it: key "txt" in
        // the third message gives /messages/2/txt.
        throw ScenarioError(PointerChild(pointer_, item.key()),
                            "unknown key \"" + item.key() + "\"; expected one of: " + names);
      }
    }
  }

  bool Has(const char* key) const { return value_.contains(key); }
  // Needs a key that is present, as the JSON library's at() throws its own exception otherwise;
  // callers ask Has first or have checked the key already.
  const json& At(const char* key) const { return value_.at(key); }
  std::string Pointer(const char* key) const { return PointerChild(pointer_, key); }
  const std::string& pointer() const { return pointer_; }

  // The fallback stands for an absent key only. An explicit null counts as present and is refused
  // as a wrong type, here and in String and Integer.
  bool Bool(const char* key, bool fallback) const {
    if (!Has(key)) return fallback;
    if (!At(key).is_boolean()) Expected(Pointer(key), "a boolean (true or false)", At(key));
    return At(key).get<bool>();
  }

  std::string String(const char* key, const std::string& fallback) const {
    if (!Has(key)) return fallback;
    if (!At(key).is_string()) Expected(Pointer(key), "a string", At(key));
    return At(key).get<std::string>();
  }

  // An integer within [low, high].
  template <class I>
  I Integer(const char* key, I fallback, const std::string& what) const {
    if (!Has(key)) return fallback;
    const json& v = At(key);
    // Must come before the type test: the JSON library turns a whole number too large for 64 bits
    // into a double, which the next line would refuse as if it were not a whole number.
    RefuseWholeBeyond64Bits(Pointer(key), what, v);
    if (!v.is_number_integer()) Expected(Pointer(key), what, v);
    // The library stores a non-negative integer it parsed as unsigned and a negative one as
    // signed, so each is compared in its own type and no sign is lost. For int32_t, 3000000000 is
    // unsigned and above 2147483647, so it does not fit; for uint32_t, -1 is signed and below the
    // minimum 0, so it does not fit either.
    const bool fits = v.is_number_unsigned()
                          ? v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<I>::max())
                          : v.get<int64_t>() >= static_cast<int64_t>(std::numeric_limits<I>::min()) &&
                                (v.get<int64_t>() < 0 ||
                                 static_cast<uint64_t>(v.get<int64_t>()) <=
                                     static_cast<uint64_t>(std::numeric_limits<I>::max()));
    if (!fits) throw ScenarioError(Pointer(key), "expected " + what + ", got " + v.dump() + ", which is out of range");
    // The casts cannot change the value, because the range was checked just above.
    return v.is_number_unsigned() ? static_cast<I>(v.get<uint64_t>()) : static_cast<I>(v.get<int64_t>());
  }

 private:
  const json& value_;
  std::string pointer_;
};

// These two phrases complete the sentence "expected ..., got ...", so they must read as nouns with
// their article.
const char* const kUint32 = "an unsigned 32-bit integer";
const char* const kInt32 = "a signed 32-bit integer";

// Returns 0 to 15, or -1 for any other character; ParseHex uses the -1 for a missing second digit
// as well.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs of hex digits; blanks between pairs are allowed so that dumps can be pasted.
std::vector<char> ParseHex(const json& value, const std::string& pointer) {
  const char* const what = "a string of hex digit pairs (blanks allowed between pairs)";
  if (!value.is_string()) Expected(pointer, what, value);
  const std::string text = value.get<std::string>();
  std::vector<char> out;
  // The index moves by one over a blank and by two over a pair, so a blank inside a pair is an
  // error. "0a FF" gives the bytes 10 and 255; "0 a" fails at character 1, because the low digit
  // is a blank; "abc" fails at character 3, where the text ends before a low digit.
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ' || text[i] == '\t' || text[i] == '\n') {
      ++i;
      continue;
    }
    const int high = HexDigit(text[i]);
    const int low = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
    if (high < 0 || low < 0) {
      // Characters are counted from 1 in the message, while `i` counts from 0.
      throw ScenarioError(pointer, std::string("expected ") + what + ", got a bad digit pair at character " +
                                       std::to_string(i + 1));
    }
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// The identity's keys are its fields' names on the wire, read from the one field list
// the plug-in sends it with; the uid defaults to the presenter's.
Zelk::UserIdentity ParseIdentity(const json& value, const std::string& pointer, uint64_t presenter_uid) {
  using Identity = replay::IdentityFields<7>;
  Identity identity;
  std::vector<const char*> keys;
  // First visit: only the names are collected, so that Object can refuse keys that are no identity
  // field. The second visit below fills the fields through the checked Object.
  Identity::visitFields(identity, [&keys](int, const char* name, const auto&) { keys.push_back(name); });
  Object o(value, pointer, keys);
  Identity::visitFields(identity, [&](int, const char* name, auto& field) {
    using Field = std::decay_t<decltype(field)>;
    // Each field's type picks its reader and its fallback: an empty text, the presenter's uid for
    // an int64 and 0 for an int32. A field of another type stops the build at the static_assert,
    // so a new kind of field needs its own branch here.
    if constexpr (std::is_same_v<Field, std::string>) {
      field = o.String(name, "");
    } else if constexpr (std::is_same_v<Field, int64_t>) {
      field = o.Integer<int64_t>(name, static_cast<int64_t>(presenter_uid), "a signed 64-bit integer");
    } else {
      static_assert(std::is_same_v<Field, int32_t>, "an identity field is a text, an int64 or an int32");
      field = o.Integer<int32_t>(name, 0, kInt32);
    }
  });
  return identity;
}

void ParsePresenter(const json& value, const std::string& pointer, Scenario& scenario) {
  Object o(value, pointer, {"uid", "identity"});
  // Read before the identity, whose uid falls back to this value.
  scenario.presenter_uid = o.Integer<uint64_t>("uid", 1000, "an unsigned 64-bit integer");
  // Three cases are kept apart: no "identity" gives a default one carrying the presenter's uid, an
  // explicit null leaves the scenario without an identity, and anything else is parsed field by
  // field.
  if (!o.Has("identity")) {
    Zelk::UserIdentity identity;
    identity.uid = static_cast<int64_t>(scenario.presenter_uid);
    scenario.identity = identity;
  } else if (o.At("identity").is_null()) {
    scenario.identity.reset();
  } else {
    scenario.identity = ParseIdentity(o.At("identity"), o.Pointer("identity"), scenario.presenter_uid);
  }
}

void ParseComponents(const json& value, const std::string& pointer, HostComponents& c) {
  Object o(value, pointer, {"notify_mgr", "logger", "live_core", "signal", "login_proxy"});
  // A component left out of the object is present; only an explicit false takes it away.
  c.notify_mgr = o.Bool("notify_mgr", true);
  c.logger = o.Bool("logger", true);
  c.live_core = o.Bool("live_core", true);
  c.signal = o.Bool("signal", true);
  c.login_proxy = o.Bool("login_proxy", true);
}

// Builds the script of one function from one of three exclusive forms: a transport error, exact
// reply bytes, or a reply encoded from JSON with its ret_code. An empty object takes the last form
// with ret_code 0, which Parse uses for functions the scenario does not mention.
ServiceScript ParseService(const ServiceFunction& function, const json& value, const std::string& pointer,
                           const ValueContext& context) {
  Object o(value, pointer, {"latency_ms", "ret_code", "reply", "reply_hex", "error_type", "error_code"});
  ServiceScript script;
  if (o.Has("latency_ms")) script.latency = ParseLatencyModel(o.At("latency_ms"), o.Pointer("latency_ms"));
  // One of the two error keys is enough to choose the transport error; the other then falls back
  // to 0.
  const bool transport = o.Has("error_type") || o.Has("error_code");
  // The conflicts are refused before anything is read, so the branches below can test one key each
  // without silently ignoring another.
  if (transport && (o.Has("reply") || o.Has("reply_hex") || o.Has("ret_code"))) {
    throw ScenarioError(o.Has("error_type") ? o.Pointer("error_type") : o.Pointer("error_code"),
                        "expected either a transport error (error_type, error_code) or a reply "
                        "(reply, ret_code, reply_hex), not both");
  }
  if (o.Has("reply_hex") && (o.Has("reply") || o.Has("ret_code"))) {
    throw ScenarioError(o.Pointer("reply_hex"),
                        "expected either reply_hex (the exact bytes) or reply and ret_code, not both");
  }
  if (transport) {
    script.kind = ServiceScript::Kind::kTransportError;
    script.error_type = o.Integer<int32_t>("error_type", 0, kInt32);
    script.error_code = o.Integer<int32_t>("error_code", 0, kInt32);
  } else if (o.Has("reply_hex")) {
    script.kind = ServiceScript::Kind::kReplyHex;
    script.reply = ParseHex(o.At("reply_hex"), o.Pointer("reply_hex"));
  } else {
    script.kind = ServiceScript::Kind::kReply;
    script.ret_code = o.Integer<int32_t>("ret_code", 0, kInt32);
    // A missing "reply" is encoded as an empty object, so the encoder gets an object to work from
    // even when only "ret_code" was given.
    script.reply = EncodeReplyPacket(function, o.Has("reply") ? o.At("reply") : json::object(), script.ret_code,
                                     context, o.Pointer("reply"));
  }
  return script;
}

// The allowed keys are the function names of the catalogue, so a misspelt function is refused as
// an unknown key. Functions left out here get their default script later, in Parse.
void ParseServices(const json& value, const std::string& pointer, Scenario& scenario, const ValueContext& context) {
  std::vector<const char*> names;
  for (const ServiceFunction& f : ServiceFunctions()) names.push_back(f.function);
  Object o(value, pointer, names);
  for (const ServiceFunction& f : ServiceFunctions()) {
    if (o.Has(f.function)) scenario.services[f.function] = ParseService(f, o.At(f.function), o.Pointer(f.function), context);
  }
}

// Shows the size and at most the first 24 bytes, so that a large payload stays short in a report:
// the bytes 10 and 255 give "2 bytes: 0A FF", an empty payload gives "0 bytes".
std::string HexSummary(const std::vector<char>& bytes) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < 24; ++i) {
    // Through unsigned char, because a plain char may be signed and a negative value shifted right
    // would index outside the digits.
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (i > 0) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  if (bytes.size() > 24) out += " ...";
  return std::to_string(bytes.size()) + " bytes" + (bytes.empty() ? "" : ": " + out);
}

// Parses one entry of "messages", either a pause or a message. Parse calls it to check the entries
// and ForEach calls it again to play them, so its result should depend on nothing but the
// arguments.
ScenarioStep ParseStep(const json& value, const std::string& pointer, const ValueContext& context) {
  Object o(value, pointer, {"id", "text", "hex", "barrage_soaring", "callback", "wait_ms", "repeat"});
  ScenarioStep step;
  if (o.Has("wait_ms")) {
    // A pause takes no other key of the list, not even "repeat"; several pauses need several
    // entries.
    if (o.Has("id") || o.Has("text") || o.Has("hex") || o.Has("barrage_soaring") || o.Has("callback") ||
        o.Has("repeat")) {
      throw ScenarioError(pointer, "expected either a pause {\"wait_ms\": N} or a message with \"id\", not both");
    }
    step.kind = ScenarioStep::Kind::kWait;
    step.wait_ms = o.Integer<uint32_t>("wait_ms", 0, kUint32);
    return step;
  }
  if (!o.Has("id")) throw ScenarioError(pointer, "expected a message with an \"id\" or a pause with \"wait_ms\"");
  step.id = o.Integer<int32_t>("id", 0, "a message id (signed 32-bit integer)");
  step.with_callback = o.Bool("callback", true);
  if (o.Has("repeat")) step.repeat = ParseRepeat(o.At("repeat"), o.Pointer("repeat"));
  // Counts the keys present, not their values, so "text": null next to "hex" is refused too.
  const int payloads = int{o.Has("text")} + int{o.Has("hex")} + int{o.Has("barrage_soaring")};
  if (payloads > 1) throw ScenarioError(pointer, "expected at most one of \"text\", \"hex\" and \"barrage_soaring\"");
  if (o.Has("hex")) {
    step.data = ParseHex(o.At("hex"), o.Pointer("hex"));
    step.is_text = false;
    step.shown = HexSummary(step.data);
  } else if (o.Has("barrage_soaring")) {
    // The payload is encoded before `shown` is built, so a malformed value is refused before its
    // size is asked for.
    step.data = EncodeBarrageSoaringPayload(o.At("barrage_soaring"), context, o.Pointer("barrage_soaring"));
    step.is_text = false;
    step.barrage_soaring = true;
    step.shown = std::to_string(o.At("barrage_soaring").size()) + " barrage-soaring moment(s), " + HexSummary(step.data);
  } else if (o.Has("text") && o.At("text").is_null()) {
    step.null_data = true;
    step.shown = "(null pointer)";
  } else {
    // Also taken by a message without any payload key, through the fallback.
    const std::string raw = o.String("text", "");
    std::string error;
    const std::string text = ExpandTimePlaceholders(raw, context.now, &error);
    // Placeholders are checked during parsing already, so a bad one is refused with the pointer of
    // its entry before the scenario is played.
    if (!error.empty()) throw ScenarioError(o.Pointer("text"), "expected a text whose placeholders are times: " + error);
    // Only the characters are copied: `data` has no terminating zero, and its size is the length
    // of the text after expansion, not of the text as written.
    step.data.assign(text.begin(), text.end());
    step.shown = text;
  }
  return step;
}

// Appends to scenario.expected_errors in the order of the array. It expands placeholders with
// scenario.now, so that must be set before the call; Parse does so first.
void ParseExpectedErrors(const json& value, const std::string& pointer, Scenario& scenario) {
  if (!value.is_array()) Expected(pointer, "an array of expected error lines {\"text\", \"why\"}", value);
  for (size_t i = 0; i < value.size(); ++i) {
    Object o(value[i], PointerChild(pointer, i), {"text", "why"});
    if (!o.Has("text")) throw ScenarioError(o.pointer(), "expected an error line with its \"text\"");
    std::string error;
    ExpectedError expected;
    expected.text = ExpandTimePlaceholders(o.String("text", ""), scenario.now, &error);
    if (!error.empty()) throw ScenarioError(o.Pointer("text"), "expected a text whose placeholders are times: " + error);
    expected.why = o.String("why", "");
    scenario.expected_errors.push_back(std::move(expected));
  }
}

// The parser's own text without its "[json.exception...] " tag; it names line and column.
std::string ParseErrorText(const std::exception& e) {
  const std::string what = e.what();
  // Drops the tag through its closing bracket and the blank after it:
  // "[json.exception.parse_error.101] parse error at ..." becomes "parse error at ...". A text
  // without such a tag is returned whole.
  const size_t tag_end = what.find("] ");
  return tag_end == std::string::npos ? what : what.substr(tag_end + 2);
}

// Steps of a pointer shown when the place lies too deep to name whole.
constexpr size_t kShownSteps = 8;

// A place in the text as the parser's own errors give it: columns count bytes.
struct Place {
  size_t line = 1;
  size_t column = 1;
};

std::string LineAndColumn(const Place& place) {
  return "line " + std::to_string(place.line) + ", column " + std::to_string(place.column);
}

}  // namespace

// The text as the parser reads it, a buffer at a time, counting lines and remembering
// where the string that opened last began: when the parser hands over a key, that is
// the key's opening quote (the parser stops just past a key's closing quote).
struct ScenarioSource::Bytes {
  std::FILE* file = nullptr;  // a file read in pieces; none: the text is held whole
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned{nullptr, &std::fclose};
  char buffer[65536];
  // The unread bytes are [at, end). They lie in `buffer` for a file, so a Bytes must stay where it
  // was made and is handed around by unique_ptr; for a held text they lie in the ScenarioSource's
  // string, which must then outlive the Bytes.
  const char* at = nullptr;
  const char* end = nullptr;
  uint64_t read = 0;  // bytes taken from the file
  // Once set, no more is read and AtEnd says true. The parser sees that as an ordinary end of the
  // text, so whoever reads must look at `fault` before believing a complaint about the JSON.
  std::optional<ScenarioFileError> fault;

  size_t offset = 0;
  size_t line = 1;
  size_t line_start = 0;
  bool in_string = false;
  bool escaped = false;
  Place string_start;

  // Loads the next piece when the current one is used up, so it must be asked before Peek or
  // Advance, which take the byte at `at` without a check.
  bool AtEnd() { return at == end && !Refill(); }
  char Peek() const { return *at; }
  void Advance() {
    const char c = *at++;
    if (c == '\n') {
      ++line;
      // The newline itself still belongs to the old line, so the next one starts a byte later.
      line_start = offset + 1;
    }
    // A small state machine finds where strings open and close. A backslash inside a string hides
    // the next character, so in "a\"b" the middle quote does not end the string, and in "a\\" the
    // second backslash does not hide the closing quote.
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      string_start = {line, offset - line_start + 1};
    }
    ++offset;
  }

 private:
  bool Refill() {
    if (file == nullptr || fault) return false;
    errno = 0;
    const size_t got = std::fread(buffer, 1, sizeof buffer, file);
    read += got;
    // Counts the bytes over all pieces, so a file that grew after its size was checked, or one
    // read through a path that is no longer regular, still meets the bound.
    if (read > kMaxScenarioBytes) {
      fault.emplace("it is larger than " + std::to_string(kMaxScenarioBytes >> 20) + " MiB");
      return false;
    }
    if (got == 0 && std::ferror(file)) {
      const int error = errno;
      fault.emplace(error != 0 ? std::string(std::strerror(error)) : std::string("reading it failed"));
      return false;
    }
    at = buffer;
    end = buffer + got;
    return got > 0;
  }
};

namespace {

using Bytes = ScenarioSource::Bytes;

// The parser's view of Bytes: an input iterator whose end is wherever the bytes end.
class ByteCursor {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  explicit ByteCursor(Bytes* bytes) : bytes_(bytes) {}
  char operator*() const { return bytes_->Peek(); }
  ByteCursor& operator++() {
    bytes_->Advance();
    return *this;
  }
  // Two cursors are equal when both are at their end or both are not, which is all a comparison
  // with the end cursor needs. The comparison may read the next piece of the file, and that makes
  // the dereference after it valid.
  bool operator==(const ByteCursor& other) const { return Done() == other.Done(); }
  bool operator!=(const ByteCursor& other) const { return !(*this == other); }

 private:
  // A null `bytes_` marks the end cursor.
  bool Done() const { return bytes_ == nullptr || bytes_->AtEnd(); }
  Bytes* bytes_;
};

// Reads the text in one pass. It refuses, before anything copies a value, what the values
// could not say themselves: a value nested too deep (copies recurse), a key given twice in
// one object (which a parse would silently take the last of), named at both places, a
// number beyond a double, named by its place, and text that is not JSON. It keeps every
// top-level value as a tree but the elements of "messages", which it hands to `entry` one
// at a time (kept as an empty array in their place).
class ScenarioReader final : public nlohmann::json_sax<json> {
 public:
  // Gets each element of the top-level "messages" and its index; false stops the read.
  using Entry = std::function<bool(size_t, json&&)>;

  ScenarioReader(Bytes& bytes, bool keep_document, Entry entry)
      : bytes_(bytes), keep_document_(keep_document), entry_(std::move(entry)) {}

  // Reads the whole text; true when it is JSON and nothing above was found.
  bool Read() {
    // The last argument makes the parser refuse anything but blanks after the top-level value. Its
    // result is not used, because fault_, too_deep_ and stopped_ tell the reasons apart.
    json::sax_parse(ByteCursor(&bytes_), ByteCursor(nullptr), this, json::input_format_t::json, true);
    // Depth is reported only after the parse, when deepest_ is final. A key given twice keeps its
    // own fault and goes before the depth.
    if (!fault_ && too_deep_) {
      fault_.emplace(too_deep_->pointer, "expected objects and arrays nested at most " +
                                             std::to_string(kMaxScenarioDepth) + " deep, got nesting " +
                                             std::to_string(deepest_) + " deep (the pointer shows the first " +
                                             std::to_string(kShownSteps) + " of its " +
                                             std::to_string(too_deep_->steps) + " steps)");
    }
    // A fault of the file is not visible in this result; ReadSource looks at the Bytes for it
    // first.
    return !fault_ && !stopped_;
  }
  // Why the text was refused, if it was.
  const std::optional<ScenarioError>& fault() const { return fault_; }
  // Whether `entry` stopped the read.
  bool stopped() const { return stopped_; }
  json& document() { return document_; }

  bool null() override { return Value(json(nullptr)); }
  bool boolean(bool value) override { return Value(json(value)); }
  bool number_integer(number_integer_t value) override { return Value(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return Value(json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return Value(json(value)); }
  bool string(string_t& value) override { return Value(json(std::move(value))); }
  // JSON text has no binary values; the interface demands the method.
  bool binary(binary_t&) override { return Value(json()); }
  bool start_object(std::size_t) override { return Open(false); }
  bool key(string_t& key) override {
    // Levels beyond the bound have no frame, so their keys are neither recorded nor checked, and
    // the last frame belongs to an outer object.
    if (beyond_ > 0) return true;
    Frame& f = frames_.back();
    const Place start = bytes_.string_start;
    // For a repeated key emplace leaves the first entry alone, so seen->second is still the place
    // of the first one and `start` that of the second.
    const auto [seen, fresh] = f.keys.emplace(key, start);
    // Set before the duplicate is reported, since Pointer builds the last step from it, and before
    // the key's value arrives, since Put stores under it.
    f.key = key;
    if (!fresh) {
      fault_.emplace(Pointer(), "expected each key once in an object, got \"" + key + "\" twice: at " +
                                    LineAndColumn(seen->second) + " and at " + LineAndColumn(start));
      return false;
    }
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(true); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& e) override {
    if (bytes_.fault) return false;  // the file's own fault is told instead
    // 406: a number the parser read but a double cannot hold (1e999).
    if (e.id == 406) {
      if (!too_deep_) fault_.emplace(Pointer(), "expected a number that fits a double, got " + token);
    } else if (!too_deep_) {
      // Without a pointer, as the parser's own text gives the line and column. Once nesting went
      // too deep, a later syntax error is left out and the depth is reported instead.
      fault_.emplace("", "not valid JSON: " + ParseErrorText(e));
    }
    return false;
  }

 private:
  struct Frame {
    bool array = false;
    size_t index = 0;
    std::string key;
    std::map<std::string, Place> keys;  // objects: each key and where it begins
    // Points into document_ or current_entry_. It stays valid while the frame is open, because the
    // parent receives no further value until this one is closed.
    json* container = nullptr;          // where its values go; none: they are not kept
    bool entries = false;               // the top-level "messages": its values go to `entry`
  };
  struct TooDeep {
    std::string pointer;  // its first steps
    size_t steps = 0;
  };

  // The pointer to the current value, one step per open frame: the index in an array, the latest
  // key in an object. With no frame open it is empty.
  std::string Pointer() const {
    std::string out;
    for (const Frame& f : frames_) out = f.array ? PointerChild(out, f.index) : PointerChild(out, f.key);
    return out;
  }
  // Only a key of the outermost object counts; a "messages" deeper down is kept in the tree like
  // any other value.
  bool AtMessages() const {
    return frames_.size() == 1 && !frames_[0].array && frames_[0].key == "messages";
  }

  // Puts `value` where the innermost open value takes it; where it is kept, or null.
  json* Put(json value) {
    if (frames_.empty()) {
      if (!keep_document_) return nullptr;
      document_ = std::move(value);
      return &document_;
    }
    Frame& f = frames_.back();
    // Tested before `container`, which stays null for the "messages" frame. The parts of an entry
    // that is itself an object or array are then added inside current_entry_.
    if (f.entries) {
      current_entry_ = std::move(value);
      return &current_entry_;
    }
    // A value whose parent is not kept is not kept either, so without keep_document_ only the
    // entries of "messages" take memory.
    if (f.container == nullptr) return nullptr;
    if (f.array) {
      f.container->push_back(std::move(value));
      return &f.container->back();
    }
    json& slot = (*f.container)[f.key];
    slot = std::move(value);
    return &slot;
  }
  // An element of "messages" is complete.
  bool Deliver() {
    const size_t index = frames_.back().index;
    if (!entry_(index, std::move(current_entry_))) {
      stopped_ = true;
      return false;
    }
    // `entry` may only have looked at the value without moving it away, so the tree is freed here
    // rather than when the next entry arrives.
    current_entry_ = json();
    return true;
  }
  // After a value: the next element's index.
  void Next() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
  }

  // Takes a value without children: store it, deliver it if it is itself an entry of "messages",
  // then step the index. Returning false makes the parser stop.
  bool Value(json value) {
    if (beyond_ > 0) return true;
    if (!too_deep_) Put(std::move(value));
    if (!frames_.empty() && frames_.back().entries && !too_deep_ && !Deliver()) return false;
    Next();
    return true;
  }
  // Beyond the bound only the depth is counted, to say how deep the text goes, and nothing
  // more is kept.
  bool Open(bool array) {
    // Exactly kMaxScenarioDepth levels are accepted. With a bound of 3, five nested arrays would
    // keep three frames, raise beyond_ to 2 and deepest_ to 5.
    if (frames_.size() >= kMaxScenarioDepth) {
      if (!too_deep_) {
        TooDeep deep;
        deep.steps = frames_.size();
        for (size_t i = 0; i < kShownSteps && i < frames_.size(); ++i) {
          const Frame& f = frames_[i];
          deep.pointer = f.array ? PointerChild(deep.pointer, f.index) : PointerChild(deep.pointer, f.key);
        }
        // The ellipsis stands for the steps left out; TooDeep::steps has their full number for the
        // message.
        deep.pointer += "/\u2026";
        too_deep_ = std::move(deep);
      }
      ++beyond_;
      deepest_ = std::max(deepest_, frames_.size() + beyond_);
      return true;
    }
    Frame frame;
    frame.array = array;
    // Only an array is handed out entry by entry. A "messages" of another type goes into the tree
    // as it is, where Parse finds it and refuses its type.
    if (array && AtMessages()) {
      frame.entries = true;
      if (frames_[0].container != nullptr) Put(json::array());
    } else if (!too_deep_) {
      // Before push_back, because Put stores into the frame on top, which must still be the
      // parent.
      frame.container = Put(array ? json::array() : json::object());
    }
    frames_.push_back(std::move(frame));
    deepest_ = std::max(deepest_, frames_.size());
    return true;
  }
  bool Close() {
    if (beyond_ > 0) {
      --beyond_;
      return true;
    }
    // The parent must be on top before Deliver and Next, which use its index. Levels beyond the
    // bound return above, as they never had a frame to pop.
    frames_.pop_back();
    if (!frames_.empty() && frames_.back().entries && !too_deep_ && !Deliver()) return false;
    Next();
    return true;
  }

  Bytes& bytes_;
  bool keep_document_;
  Entry entry_;
  json document_;
  json current_entry_;
  std::vector<Frame> frames_;
  size_t beyond_ = 0;  // levels open beyond the bound
  size_t deepest_ = 0;
  std::optional<TooDeep> too_deep_;
  std::optional<ScenarioError> fault_;
  bool stopped_ = false;
};

// Reads in pieces up to one byte past the bound: a device without end (/dev/zero) or a
// huge file is refused after that much, never read whole.
std::string ReadBounded(std::FILE* file) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const size_t got = std::fread(buffer, 1, sizeof buffer, file);
    text.append(buffer, got);
    if (text.size() > kMaxScenarioBytes) {
      throw ScenarioFileError("it is larger than " + std::to_string(kMaxScenarioBytes >> 20) + " MiB");
    }
    // A short read means the end or an error; ferror after the loop tells which. The text read
    // before an error is thrown away with the exception.
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file)) {
    const int error = errno;
    throw ScenarioFileError(error != 0 ? std::string(std::strerror(error)) : std::string("reading it failed"));
  }
  return text;
}

using OwnedFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The file at `path`, open for reading; raises ScenarioFileError naming why it cannot be.
OwnedFile OpenFile(const std::string& path, std::filesystem::file_status* status) {
  namespace fs = std::filesystem;
  std::error_code ec;
  *status = fs::status(fs::u8path(path), ec);
  if (status->type() == fs::file_type::not_found) throw ScenarioFileError("there is no such file");
  if (status->type() == fs::file_type::directory) throw ScenarioFileError("it is a directory, not a file");
  // Cleared so that a stale value from an earlier call is not reported as the reason.
  errno = 0;
  OwnedFile file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    const int error = errno;
    throw ScenarioFileError(error != 0 ? std::string(std::strerror(error)) : std::string("it cannot be opened"));
  }
  return file;
}

// Reads the whole text of `source` once with a ScenarioReader; raises the file's fault,
// then the text's.
bool ReadSource(const ScenarioSource& source, bool keep_document, ScenarioReader::Entry entry,
                json* document = nullptr) {
  std::unique_ptr<Bytes> bytes = source.Read();
  ScenarioReader reader(*bytes, keep_document, std::move(entry));
  const bool read = reader.Read();
  // This order matters: a read that fails halfway looks like a text cut short, and a complaint
  // about JSON would hide the real cause.
  if (bytes->fault) throw *bytes->fault;
  if (reader.fault()) throw *reader.fault();
  if (document != nullptr) *document = std::move(reader.document());
  return read;
}

}  // namespace

ScenarioSource::ScenarioSource(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}

// A regular file is remembered by its path and read anew for each pass. Standard input, pipes and
// devices may give their bytes only once, so their text is held whole, within the size bound.
ScenarioSource ScenarioSource::Open(const std::string& path) {
  if (path == kStandardInput) {
    errno = 0;
    return ScenarioSource(ReadBounded(stdin));
  }
  std::filesystem::file_status status;
  // Opened even when only the path is kept, so a file that cannot be read is reported here and not
  // at the first pass.
  OwnedFile file = OpenFile(path, &status);
  if (status.type() != std::filesystem::file_type::regular) return ScenarioSource(ReadBounded(file.get()));
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(std::filesystem::u8path(path), ec);
  // An early refusal only: if the size cannot be told, the bound is still enforced while reading.
  if (!ec && size > kMaxScenarioBytes) {
    throw ScenarioFileError("it is larger than " + std::to_string(kMaxScenarioBytes >> 20) + " MiB");
  }
  ScenarioSource source;
  source.path_ = path;
  return source;
}

// Starts at the first byte on each call, so several passes do not disturb one another.
std::unique_ptr<ScenarioSource::Bytes> ScenarioSource::Read() const {
  auto bytes = std::make_unique<Bytes>();
  // Asks whether a text is held, not whether it has characters; an empty text is still read from
  // memory.
  if (text_) {
    bytes->at = text_->data();
    bytes->end = text_->data() + text_->size();
    return bytes;
  }
  std::filesystem::file_status status;
  bytes->owned = OpenFile(path_, &status);
  bytes->file = bytes->owned.get();
  return bytes;
}

// Returns the whole text at once for regular files too, unlike ScenarioSource::Open. Standard
// input is used up by the call.
std::string ReadScenarioFile(const std::string& path) {
  if (path == kStandardInput) {
    errno = 0;
    return ReadBounded(stdin);
  }
  std::filesystem::file_status status;
  OwnedFile file = OpenFile(path, &status);
  return ReadBounded(file.get());
}

// Reads a scenario in one pass and keeps what ScenarioSteps walks again.
class ScenarioParser {
 public:
  static Scenario Parse(const ScenarioSource& source, int64_t now);
  static void ForEach(const ScenarioSteps& steps, const std::function<bool(size_t, const ScenarioStep&)>& visit);
};

namespace {

std::string EntryPointer(size_t index) { return PointerChild("/messages", index); }

}  // namespace

// Reads the source again and visits the entries in order, until `visit` returns false or the
// entries end. A ScenarioError leaving `visit` would be reported as a changed file, so `visit`
// should not let one out.
void ScenarioParser::ForEach(const ScenarioSteps& steps,
                             const std::function<bool(size_t, const ScenarioStep&)>& visit) {
  if (!steps.source_ || steps.entries_ == 0) return;
  // The clock of the first parse, not the current time, so placeholders expand to the same text on
  // each walk.
  const ValueContext context{steps.now_};
  size_t seen = 0;
  const auto changed = [] { return ScenarioFileError("it changed while it was played"); };
  bool whole = false;
  try {
    // It read without a fault before: a fault now is a file changed since.
    whole = ReadSource(*steps.source_, false, [&](size_t index, json&& value) {
      seen = index + 1;
      return visit(index, ParseStep(value, EntryPointer(index), context));
    });
  } catch (const ScenarioError&) {
    throw changed();
  }
  // A walk that `visit` ended early has not seen every entry, so only a complete one is compared:
  // five entries counted by Parse and four found now raise the error, though those four were
  // already visited.
  if (whole && seen != steps.entries_) throw changed();
}

// Faults come out in a fixed order: the file, the text as JSON, unknown top-level keys, then the
// values in the order they are checked below. The first one found is raised.
Scenario ScenarioParser::Parse(const ScenarioSource& source, int64_t now) {
  Scenario scenario;
  scenario.now = now;
  const ValueContext context{now};
  // The entries are checked as they pass; the first fault among them is told where the
  // messages' turn comes, after the keys that are checked before them.
  std::optional<ScenarioError> entry_fault;
  size_t entries = 0;
  uint64_t messages = 0;
  json document;
  ReadSource(
      source, true,
      [&](size_t index, json&& value) {
        // Counted even after a fault, and `true` keeps the read going, so a syntax error further
        // down is still found and goes before the entry's fault.
        entries = index + 1;
        if (entry_fault) return true;
        try {
          const ScenarioStep step = ParseStep(value, EntryPointer(index), context);
          if (step.kind == ScenarioStep::Kind::kMessage) {
            // Adds up the repeats without wrapping: with messages at UINT64_MAX - 1 and a count of
            // 3, only 1 is left, so the sum stays at UINT64_MAX. Pauses are not counted.
            messages = step.repeat.count > UINT64_MAX - messages ? UINT64_MAX : messages + step.repeat.count;
          }
        } catch (const ScenarioError& e) {
          entry_fault = e;
        }
        return true;
      },
      &document);
  Object o(document, "",
           {"description", "presenter", "components", "services", "messages", "release", "now", "expected_errors",
            "seed"});
  scenario.description = o.String("description", "");
  if (o.Has("now")) {
    // Only recorded here: the placeholders of this parse use the `now` argument, whatever this key
    // says. The range is checked separately, as Integer only knows the limits of int64_t.
    scenario.clock = o.Integer<int64_t>("now", 0, "a clock in Unix seconds (0 to 1000000000000)");
    if (*scenario.clock < 0 || *scenario.clock > kMaxClock) {
      throw ScenarioError(o.Pointer("now"), "expected a clock in Unix seconds (0 to 1000000000000), got " +
                                                std::to_string(*scenario.clock) + ", which is out of range");
    }
  }
  // The default for a scenario without "presenter"; ParsePresenter replaces or removes it.
  Zelk::UserIdentity identity;
  identity.uid = static_cast<int64_t>(scenario.presenter_uid);
  scenario.identity = identity;
  if (o.Has("presenter")) ParsePresenter(o.At("presenter"), o.Pointer("presenter"), scenario);
  if (o.Has("components")) ParseComponents(o.At("components"), o.Pointer("components"), scenario.components);
  if (o.Has("services")) ParseServices(o.At("services"), o.Pointer("services"), scenario, context);
  // After this loop each function of the catalogue has a script, so a look-up by a catalogue name
  // finds one. Those given by the scenario are left alone.
  for (const ServiceFunction& f : ServiceFunctions()) {
    if (scenario.services.count(f.function) == 0) {
      scenario.services[f.function] = ParseService(f, json::object(), "/services/" + std::string(f.function), context);
    }
  }
  if (o.Has("messages")) {
    const json& list = o.At("messages");
    if (!list.is_array()) Expected(o.Pointer("messages"), "an array of messages", list);
    if (entry_fault) throw *entry_fault;
    // Only the source and the numbers needed to walk it again are stored; the parsed entries are
    // already gone. Without "messages" these stay at their defaults and ForEach visits nothing.
    scenario.steps.source_ = source;
    scenario.steps.now_ = now;
    scenario.steps.entries_ = entries;
    scenario.steps.messages_ = messages;
  }
  if (o.Has("expected_errors")) ParseExpectedErrors(o.At("expected_errors"), o.Pointer("expected_errors"), scenario);
  const std::string release = o.String("release", "when_quiet");
  if (release == "when_quiet") {
    scenario.release = ReleaseMode::kWhenQuiet;
  } else if (release == "immediately") {
    scenario.release = ReleaseMode::kImmediately;
  } else {
    throw ScenarioError(o.Pointer("release"), "expected \"when_quiet\" or \"immediately\", got \"" + release + "\"");
  }
  if (o.Has("seed")) scenario.seed = ParseSeed(o.At("seed"), o.Pointer("seed"));
  return scenario;
}

void ScenarioSteps::ForEach(const std::function<bool(size_t, const ScenarioStep&)>& visit) const {
  ScenarioParser::ForEach(*this, visit);
}

// Holds all entries in memory at once, which ForEach avoids. An entry with a repeat appears once,
// with its repeat kept in the step.
std::vector<ScenarioStep> ScenarioSteps::All() const {
  std::vector<ScenarioStep> out;
  ForEach([&out](size_t, const ScenarioStep& step) {
    out.push_back(step);
    return true;
  });
  return out;
}

Scenario ParseScenario(const ScenarioSource& source, int64_t now) { return ScenarioParser::Parse(source, now); }

Scenario ParseScenario(const std::string& text, int64_t now) { return ParseScenario(ScenarioSource(text), now); }

}  // namespace sim
