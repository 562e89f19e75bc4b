// Every value is written by one emitter that runs over different sinks. The usual
// answer takes two cheap runs: an Estimator adds up the exact lengths of everything but
// the strings' contents, for which it takes their byte counts, and a Copier writes into
// a block of that length and a little room, escaping and replacing as it copies: the
// bytes that escapes and replacements add come out of the room. Only when they need
// more than it holds is the text written the careful way: a Counter adds up the exact
// length, and a Copier with exactly the room that takes writes into a block of that
// length. No run ever grows or copies the text, and the first run's block is freed
// before the exact one is made.
#include "json/json_writer.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/documents.h"
#include "json/record_fields.h"
#include "json/result_records.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace LocalJsonStruct {
namespace {

// ---------------------------------------------------------------------------------
// Bytes of strings

// What the escaping routine does with a byte.
enum ByteKind : uint8_t {
  kPlain,        // goes out as it is
  kShortEscape,  // \b \t \n \f \r \" \\ .
  kControl,      // another control character: \u00xx
  kNonAscii,     // begins (or breaks) a multi-byte sequence
};

struct ByteTable {
  uint8_t kind[256];
  char letter[256];  // the letter after the reverse solidus of a short escape

  constexpr ByteTable() : kind(), letter() {
    for (int c = 0; c < 256; ++c) kind[c] = c < 0x20 ? kControl : c >= 0x80 ? kNonAscii : kPlain;
    const char escapes[7][2] = {{'\b', 'b'}, {'\t', 't'}, {'\n', 'n'}, {'\f', 'f'},
                                {'\r', 'r'}, {'"', '"'},  {'\\', '\\'}};
    for (const auto& escape : escapes) {
      kind[static_cast<unsigned char>(escape[0])] = kShortEscape;
      letter[static_cast<unsigned char>(escape[0])] = escape[1];
    }
  }
};
constexpr ByteTable kBytes;

constexpr char kHexDigits[] = "0123456789abcdef";

// The UTF-8 sequence that begins at p, a byte of 0x80 or above, before `end`: its length
// when it is well formed, else minus the length of its maximal subpart (the lead byte
// and the continuation bytes it still accepted, at least 1), the bytes that one U+FFFD
// stands for. The ranges are those of well-formed UTF-8, so overlong forms (C0, C1,
// E0 80..9F, F0 80..8F), surrogates (ED A0..BF) and values above U+10FFFF (F4 90..,
// F5..FF) never pass.
inline ptrdiff_t Utf8Sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = p[0];
  ptrdiff_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0xC2) {
    return -1;
  } else if (lead < 0xE0) {
    length = 2;
  } else if (lead < 0xF0) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead < 0xF5) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  const ptrdiff_t available = end - p;
  if (available < 2 || p[1] < low || p[1] > high) return -1;
  for (ptrdiff_t i = 2; i < length; ++i) {
    if (i >= available || (p[i] & 0xC0) != 0x80) return -i;
  }
  return length;
}

// Whether none of the eight bytes in `word` needs more than a copy: no byte of 0x80 or
// above, none below 0x20, no quotation mark, no reverse solidus. Each test is exact for
// "some byte is", which is all that is asked.
inline bool EightPlainBytes(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighBits = 0x8080808080808080u;
  auto has_zero_byte = [](uint64_t x) { return (x - kOnes) & ~x; };
  const uint64_t below_space = (word - 0x20 * kOnes) & ~word;
  const uint64_t quote = has_zero_byte(word ^ ('"' * kOnes));
  const uint64_t backslash = has_zero_byte(word ^ ('\\' * kOnes));
  return ((word | below_space | quote | backslash) & kHighBits) == 0;
}

// The length of the longest start of the `size` bytes at `in` that goes out exactly as
// it is: plain ASCII without the escaped bytes, and well-formed multi-byte sequences; it
// ends at a byte that is escaped or at a sequence that is not UTF-8. With kStore the
// bytes are copied to `out` in the same pass: each byte is read once, and stored at its
// own place by whichever step passed it. A step may store bytes beyond the start it
// returns, up to `size`, raw; the caller writes those places again, since a string's text
// is never shorter than its bytes. The usual text (addresses, and titles and names of
// which most characters are three-byte sequences) takes the fast paths.
template <bool kStore>
size_t PlainPrefix(char* out, const unsigned char* in, size_t size) {
  // Per byte: 0 plain ASCII, 1 ASCII that is escaped, 2 the lead of a three-byte
  // sequence that takes any continuation bytes (E1..EC, EE, EF), 3 any other byte.
  struct Classes {
    uint8_t of[256];
    constexpr Classes() : of() {
      for (int c = 0; c < 256; ++c) {
        of[c] = c >= 0x80 ? 3 : kBytes.kind[c] == kPlain ? 0 : 1;
      }
      for (int c = 0xE1; c <= 0xEF; ++c) of[c] = c == 0xED ? 3 : 2;
    }
  };
  static constexpr Classes kClasses;
  size_t i = 0;
  for (;;) {
#if defined(__SSE2__)
    // Sixteen bytes at a time where the processor has the instructions: a signed compare
    // below the space finds the control characters and every byte of 0x80 or above, and
    // the first such byte is where the look byte by byte goes on. The last bytes of a
    // string of sixteen or more are looked at, and stored, in the sixteen that end it.
    const auto special = [](__m128i bytes) {
      const __m128i found = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
                                         _mm_cmplt_epi8(bytes, _mm_set1_epi8(' ')));
      return static_cast<unsigned>(_mm_movemask_epi8(found));
    };
    if (size - i >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      if constexpr (kStore) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
      const unsigned found = special(bytes);
      if (found == 0) {
        i += 16;
        continue;
      }
      i += __builtin_ctz(found);
    } else if (i != size && size >= 16) {
      const size_t last = size - 16;
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + last));
      if constexpr (kStore) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + last), bytes);
      const unsigned found = special(bytes) >> (i - last);
      if (found == 0) return size;
      i += __builtin_ctz(found);
    } else if (size - i >= 8) {
      uint64_t word;
      std::memcpy(&word, in + i, 8);
      if constexpr (kStore) std::memcpy(out + i, &word, 8);
      if (EightPlainBytes(word)) {
        i += 8;
        continue;
      }
    }
#else
    while (size - i >= 8) {
      uint64_t word;
      std::memcpy(&word, in + i, 8);
      if constexpr (kStore) std::memcpy(out + i, &word, 8);
      if (!EightPlainBytes(word)) break;
      i += 8;
    }
#endif
    if (i == size) return size;
    uint8_t kind = kClasses.of[in[i]];
    if (kind == 0) {
      if constexpr (kStore) out[i] = static_cast<char>(in[i]);
      ++i;
      continue;
    }
    if (kind == 1) return i;
    // A run of multi-byte sequences, up to the next ASCII byte.
    for (;;) {
      uint16_t continuation = 0;
      if (kind == 2 && size - i >= 3 &&
          (std::memcpy(&continuation, in + i + 1, 2), (continuation & 0xC0C0) == 0x8080)) {
        if constexpr (kStore) {
          out[i] = static_cast<char>(in[i]);
          std::memcpy(out + i + 1, &continuation, 2);
        }
        i += 3;
      } else {
        const ptrdiff_t length = Utf8Sequence(in + i, in + size);
        if (length <= 0) return i;
        for (const size_t next = i + static_cast<size_t>(length); i != next; ++i) {
          if constexpr (kStore) out[i] = static_cast<char>(in[i]);
        }
      }
      if (i == size) return size;
      kind = kClasses.of[in[i]];
      if (kind < 2) break;
    }
    if (kind == 1) return i;
    if constexpr (kStore) out[i] = static_cast<char>(in[i]);
    ++i;
  }
}

// ---------------------------------------------------------------------------------
// Digits

// Powers of ten, but 0 in place of 1 so that 0 counts one digit.
struct TenPowers {
  uint64_t of[20];
  constexpr TenPowers() : of() {
    uint64_t power = 1;
    for (int i = 1; i < 20; ++i) of[i] = power *= 10;
  }
};
constexpr TenPowers kTenPowers;

// The bit width of `value`, 1 for 0.
inline unsigned BitWidth(uint64_t value) {
#if defined(__GNUC__) || defined(__clang__)
  return 64 - static_cast<unsigned>(__builtin_clzll(value | 1));
#else
  unsigned bits = 1;
  while (bits < 64 && (value >> bits) != 0) ++bits;
  return bits;
#endif
}

// From the bit width: 1233 / 4096 is just below log10(2), so t is the digit count of the
// smallest value of that width or one less, and the compare with 10^t settles which.
inline unsigned DigitCount(uint64_t value) {
  const unsigned bits = BitWidth(value);
  const unsigned t = (bits * 1233) >> 12;
  return t + (value >= kTenPowers.of[t] ? 1 : 0);
}

struct DigitPairs {
  char text[200];
  constexpr DigitPairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr DigitPairs kDigitPairs;

// Writes the `count` digits of `value` ending just before out + count: four at a time
// from one division, each four as two pairs in 32-bit arithmetic.
inline void WriteDigits(char* out, uint64_t value, unsigned count) {
  char* p = out + count;
  while (value >= 10000) {
    const auto four = static_cast<uint32_t>(value % 10000);
    value /= 10000;
    p -= 4;
    std::memcpy(p, kDigitPairs.text + (four / 100) * 2, 2);
    std::memcpy(p + 2, kDigitPairs.text + (four % 100) * 2, 2);
  }
  auto rest = static_cast<uint32_t>(value);
  if (rest >= 100) {
    p -= 2;
    std::memcpy(p, kDigitPairs.text + (rest % 100) * 2, 2);
    rest /= 100;
  }
  if (rest >= 10) {
    std::memcpy(p - 2, kDigitPairs.text + rest * 2, 2);
  } else {
    p[-1] = static_cast<char>('0' + rest);
  }
}

// The magnitude of a signed value, the most negative one included.
inline uint64_t Magnitude(int64_t value) {
  return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

// ---------------------------------------------------------------------------------
// Sinks

class Counter {
 public:
  void Put(char) { ++size_; }
  void Copy(const void*, size_t size) { size_ += size; }
  template <size_t N>
  void Literal(const char (&)[N]) {
    size_ += N - 1;
  }
  void ShortEscape(char) { size_ += 2; }
  void ControlEscape(unsigned char) { size_ += 6; }
  void Replacement(size_t) { size_ += 3; }
  void Unsigned(uint64_t value) { size_ += DigitCount(value); }
  void Signed(int64_t value) { size_ += (value < 0 ? 1 : 0) + DigitCount(Magnitude(value)); }

  size_t size() const { return size_; }

 private:
  size_t size_ = 0;
};

// Writes into a block of the text's length as the Estimator counts it (every string's
// bytes as they are) and `room` bytes more, which pay for what escapes and replacements
// add (one for \n, five for \u001f, none to two for a U+FFFD). When they would need
// more, it gives up with OutOfRoom before it writes a byte beyond the block.
class Copier {
 public:
  struct OutOfRoom {};

  Copier(char* out, size_t room) : out_(out), room_(room) {}

  void Put(char c) { *out_++ = c; }
  void Copy(const void* bytes, size_t size) {
    std::memcpy(out_, bytes, size);
    out_ += size;
  }
  template <size_t N>
  void Literal(const char (&text)[N]) {
    Copy(text, N - 1);
  }
  void ShortEscape(char letter) {
    Spend(1);
    out_[0] = '\\';
    out_[1] = letter;
    out_ += 2;
  }
  void ControlEscape(unsigned char c) {
    Spend(5);
    std::memcpy(out_, "\\u00", 4);
    out_[4] = kHexDigits[c >> 4];
    out_[5] = kHexDigits[c & 0x0F];
    out_ += 6;
  }
  void Replacement(size_t replaced_bytes) {
    Spend(3 - replaced_bytes);
    std::memcpy(out_, "\xEF\xBF\xBD", 3);
    out_ += 3;
    replaced_ = true;
  }
  void Unsigned(uint64_t value) {
    const unsigned count = DigitCount(value);
    WriteDigits(out_, value, count);
    out_ += count;
  }
  void Signed(int64_t value) {
    if (value < 0) *out_++ = '-';
    Unsigned(Magnitude(value));
  }

  // The place of the next byte, and a step past bytes stored there directly.
  char* Here() const { return out_; }
  void Advance(size_t size) { out_ += size; }

  bool replaced() const { return replaced_; }
  // What escapes and replacements added.
  size_t spent() const { return spent_; }
  // Where the next byte would go: the end of the text once the value is written.
  const char* position() const { return out_; }

 private:
  void Spend(size_t bytes) {
    if (bytes > room_ - spent_) throw OutOfRoom();
    spent_ += bytes;
  }

  char* out_;
  bool replaced_ = false;
  size_t room_;
  size_t spent_ = 0;
};

// ---------------------------------------------------------------------------------
// Values

// The first run's sink: exact for every byte but a string's contents, which it counts
// as they are.
class Estimator : public Counter {};

inline void String(Estimator& sink, const std::string& text) { sink.Copy(nullptr, text.size() + 2); }

// The escaping routine from a byte that needs more than a copy on: the byte, then the
// start that goes out as it is, passed whole, and so on. Every well-formed sequence goes
// out as it is, so a non-ASCII byte where a plain start ends begins a sequence that is
// not UTF-8: one U+FFFD for its maximal part, and the byte that broke it is read again.
template <class Sink>
void RestOfString(Sink& sink, const unsigned char* p, const unsigned char* const end) {
  while (p != end) {
    const uint8_t kind = kBytes.kind[*p];
    if (kind == kShortEscape) {
      sink.ShortEscape(kBytes.letter[*p]);
      ++p;
    } else if (kind == kControl) {
      sink.ControlEscape(*p);
      ++p;
    } else {
      const auto replaced_bytes = static_cast<size_t>(-Utf8Sequence(p, end));
      sink.Replacement(replaced_bytes);
      p += replaced_bytes;
    }
    const size_t plain = PlainPrefix<false>(nullptr, p, static_cast<size_t>(end - p));
    sink.Copy(p, plain);
    p += plain;
  }
}

inline void String(Counter& sink, const std::string& text) {
  const auto* const p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t plain = PlainPrefix<false>(nullptr, p, text.size());
  sink.Put('"');
  sink.Copy(p, plain);
  if (plain != text.size()) RestOfString(sink, p + plain, p + text.size());
  sink.Put('"');
}

// The Copier copies as it looks: a string that goes out as it is, as almost every string
// does, takes that one step.
inline void String(Copier& sink, const std::string& text) {
  const auto* const p = reinterpret_cast<const unsigned char*>(text.data());
  sink.Put('"');
  const size_t plain = PlainPrefix<true>(sink.Here(), p, text.size());
  sink.Advance(plain);
  if (plain != text.size()) RestOfString(sink, p + plain, p + text.size());
  sink.Put('"');
}

template <class Sink>
void Bool(Sink& sink, bool value) {
  if (value) {
    sink.Literal("true");
  } else {
    sink.Literal("false");
  }
}

// Each kind of member by its type; a type without a JSON form here does not compile.
template <class Sink, class Int, std::enable_if_t<std::is_integral<Int>::value && !std::is_same<Int, bool>::value, int> = 0>
inline void Emit(Sink& sink, Int value) {
  if constexpr (std::is_signed<Int>::value) {
    sink.Signed(value);
  } else {
    sink.Unsigned(value);
  }
}

template <class Sink>
inline void Emit(Sink& sink, bool value) {
  Bool(sink, value);
}

template <class Sink>
inline void Emit(Sink& sink, const std::string& text) {
  String(sink, text);
}

template <class Sink, class Item>
void Emit(Sink& sink, const std::vector<Item>& items);

template <class Sink, class Record, std::enable_if_t<HasFields<Record>::value, int> = 0>
inline void Emit(Sink& sink, const Record& record);

template <class Sink, class Referred>
void Emit(Sink& sink, const std::reference_wrapper<Referred>& referred) {
  Emit(sink, referred.get());
}

// What field I of `Record` writes before its member's value, as one literal: the opening
// brace or the comma, and the key in quotation marks with its colon.
template <class Record, size_t I>
struct KeyText {
  static constexpr size_t kKeySize = std::tuple_element_t<I, FieldTuple<Record>>::kKeySize;
  struct Text {
    char bytes[kKeySize + 5];  // {"key": or ,"key": and a terminating zero
  };
  static constexpr Text Make() {
    Text text{};
    const char* const key = std::get<I>(FieldsOf<Record>()).key;
    text.bytes[0] = I == 0 ? '{' : ',';
    text.bytes[1] = '"';
    for (size_t i = 0; i < kKeySize; ++i) text.bytes[2 + i] = key[i];
    text.bytes[kKeySize + 2] = '"';
    text.bytes[kKeySize + 3] = ':';
    return text;
  }
  static constexpr Text kText = Make();
};

template <class Sink, class Record, size_t... I>
inline void EmitFields(Sink& sink, const Record& record, std::index_sequence<I...>) {
  constexpr const auto& fields = FieldsOf<Record>();
  ((sink.Literal(KeyText<Record, I>::kText.bytes), Emit(sink, record.*std::get<I>(fields).member)), ...);
}

template <class Record, size_t... I>
constexpr bool HoldsText(std::index_sequence<I...>) {
  return (false || ... || std::is_same<typename std::tuple_element_t<I, FieldTuple<Record>>::Type, std::string>::value);
}

template <class Sink, class Record>
inline void EmitObject(Sink& sink, const Record& record) {
  if constexpr (kFieldCount<Record> == 0) {
    sink.Literal("{}");
  } else {
    EmitFields(sink, record, std::make_index_sequence<kFieldCount<Record>>{});
    sink.Put('}');
  }
}

// The keys in the order of the record's field list, which is their byte order, the
// order of the library's object map (record_fields.h).
template <class Sink, class Record, std::enable_if_t<HasFields<Record>::value, int>>
inline void Emit(Sink& caller_sink, const Record& record) {
  if constexpr (HoldsText<Record>(std::make_index_sequence<kFieldCount<Record>>{})) {
    // A record with texts writes through a copy of the caller's sink, whose position no
    // store of a text byte can alias, so that it stays in a register instead of being
    // reloaded after every store. A record of numbers alone gains nothing by it and pays
    // for the copy in every item of a long list.
    Sink sink = caller_sink;
    EmitObject(sink, record);
    caller_sink = sink;
  } else {
    EmitObject(caller_sink, record);
  }
}

template <class Sink, class Item>
void Emit(Sink& caller_sink, const std::vector<Item>& items) {
  // A local copy, as for a record, for the items whose writing lives inside this loop.
  Sink sink = caller_sink;
  sink.Put('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) sink.Put(',');
    Emit(sink, items[i]);
  }
  sink.Put(']');
  caller_sink = sink;
}

// The room the first run's block has beyond the estimate: enough for a few escapes in
// a short text and for a quotation mark or a line break every few words of a long one,
// at most 1/16 of it more memory, never touched when it is not needed.
constexpr size_t RoomFor(size_t estimate) { return estimate / 16 + 64; }

template <class Written>
AnswerText Write(const Written& value, bool& replaced) {
  Estimator estimator;
  Emit(estimator, value);
  const size_t estimate = estimator.size();
  try {
    AnswerText text(estimate + RoomFor(estimate), estimate);
    Copier copier(text.bytes(), RoomFor(estimate));
    Emit(copier, value);
    // The estimate is exact for everything the room does not pay for: a text that ends
    // elsewhere was miscounted, and the careful run decides.
    const size_t size = estimate + copier.spent();
    if (copier.position() == text.bytes() + size) {
      text.Shorten(size);
      if (copier.replaced()) replaced = true;
      return text;
    }
  } catch (const Copier::OutOfRoom&) {
    // More escapes than the room holds: written the careful way below.
  }
  Counter counter;
  Emit(counter, value);
  // Escapes and replacements only add bytes, so the exact count is never below the
  // estimate; the second Copier has exactly the room they take.
  if (counter.size() < estimate) throw std::logic_error("JSON text miscounted");
  AnswerText text(counter.size());
  Copier copier(text.bytes(), counter.size() - estimate);
  try {
    Emit(copier, value);
  } catch (const Copier::OutOfRoom&) {
    throw std::logic_error("JSON text miscounted");
  }
  // The block is not cleared before it is written: a count that did not match the text
  // would hand out bytes the text never wrote, so such a text is never handed out.
  if (copier.position() != text.bytes() + text.size()) throw std::logic_error("JSON text miscounted");
  if (copier.replaced()) replaced = true;
  return text;
}

// Every record that a listed value holds is listed itself, so that the tests, which walk
// the list, reach each record as a value of its own too.
template <class Member>
struct HeldRecord {
  using type = std::conditional_t<HasFields<Member>::value, Member, void>;
};
template <class Item>
struct HeldRecord<std::vector<Item>> : HeldRecord<Item> {};
template <class Referred>
struct HeldRecord<std::reference_wrapper<Referred>> : HeldRecord<std::remove_const_t<Referred>> {};

template <class Member>
constexpr bool HeldRecordListed() {
  using Held = typename HeldRecord<Member>::type;
  return std::is_void<Held>::value || IndexIn<Held>(WrittenValues{}) < WrittenValues::kSize;
}

template <class Record, size_t... I>
constexpr bool HeldRecordsListed(std::index_sequence<I...>) {
  return (true && ... && HeldRecordListed<typename std::tuple_element_t<I, FieldTuple<Record>>::Type>());
}

template <class... Listed>
constexpr bool EveryHeldRecordListed(ValueList<Listed...>) {
  return (true && ... && HeldRecordsListed<Listed>(std::make_index_sequence<kFieldCount<Listed>>{}));
}
static_assert(EveryHeldRecordListed(WrittenValues{}),
              "a record held by a value of WrittenValues is listed in WrittenValues (written_values.h)");

template <class... Listed>
AnswerText WriteAt(size_t index, const void* value, bool& replaced, ValueList<Listed...>) {
  using Writer = AnswerText (*)(const void*, bool&);
  static constexpr Writer kWriters[] = {
      [](const void* listed, bool& listed_replaced) {
        return Write(*static_cast<const Listed*>(listed), listed_replaced);
      }...};
  return kWriters[index](value, replaced);
}

}  // namespace

namespace writer_detail {

AnswerText WriteListed(size_t index, const void* value, bool& replaced) {
  if (index >= WrittenValues::kSize) throw std::logic_error("no writer for this value");
  return WriteAt(index, value, replaced, WrittenValues{});
}

}  // namespace writer_detail

}  // namespace LocalJsonStruct
