// Reader of the JCE tagged binary encoding: a non-owning view of a byte range with a
// read position. The caller keeps the bytes alive while reading.
//
// Every read(dest, tag, required) finds its tag first (skipToTag), then decodes the
// field into dest. It returns 1 when the field was read and 0 when an optional field is
// absent (dest untouched); every fault is an exception of the JceDecodeException family.
//
// Hostile input costs what it holds, never what it declares (the wire format, and the
// string and nesting limits with their reasons, are in jce_type.h):
//  - A string's length and a SimpleList's count are checked against the bytes left
//    before anything is allocated for them; past the data they are the buffer-overflow
//    error. A List's count is believed only as far as reservationFor (below) allows, and
//    a Map's entries are allocated one by one, so a count larger than what follows costs
//    the elements actually decoded and ends in the error of the first one missing
//    ("require field not exist, tag: 0"). A valid reply still costs what its elements
//    cost: half a million empty stream structs are 1 MB on the wire (0A 0B each) and
//    half a million 528-byte StreamInfo values, some 264 MB, in memory.
//  - Reaching kJceMaxNesting fails the whole decode; no tag search takes it for absence.
//  - A tag search that cannot parse a field before the wanted tag reports the tag absent
//    and leaves the position where the search began, so no field is ever read from
//    inside another; closing the struct (skipToStructEnd) then meets the same fault.
//
// The views (std::string_view, JceByteView and maps of them) point into the input and
// are valid as long as it is; the reply packet is read through them (TupReplyView).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "port/port.h"
#include "protocol/jce_exception.h"
#include "protocol/jce_type.h"

namespace taf {

class JceReader;

namespace jce_detail {

// A struct is any type that can read itself from a reader and reset itself.
template <class T, class = void>
struct IsReadableStruct : std::false_type {};
template <class T>
struct IsReadableStruct<T, std::void_t<decltype(std::declval<T&>().readFrom(std::declval<JceReader&>())),
                                        decltype(std::declval<T&>().resetDefaults())>> : std::true_type {};

// The throwing paths live out of line so the inline decoders stay small.
[[noreturn]] void ThrowOverflow(size_t size);
[[noreturn]] void ThrowRequire(uint8_t tag);
[[noreturn]] void ThrowRequireChar(uint8_t tag);
[[noreturn]] void ThrowDecode2(const char* format, int a, int b);  // JceDecodeMismatch
[[noreturn]] void ThrowDecode3(const char* format, int a, int b, int c);  // JceDecodeMismatch
[[noreturn]] void ThrowInvalid(const char* format, int a, int b, int c = 0, int d = 0);
[[noreturn]] void ThrowTooDeep(uint8_t tag);

}  // namespace jce_detail

// The bytes of a byte list as a reader found them. A SimpleList's bytes lie in the input
// as they are and are viewed there (valid while the input is); a List of Char elements
// has a head before every byte, so its bytes are copied into the view itself.
class JceByteView {
 public:
  const char* data() const { return view_ != nullptr ? view_ : copy_.data(); }
  size_t size() const { return view_ != nullptr ? size_ : copy_.size(); }

 private:
  friend class JceReader;
  const char* view_ = nullptr;
  size_t size_ = 0;
  std::vector<char> copy_;
};

class JceReader {
 public:
  JceReader() = default;
  JceReader(const char* data, size_t length) : data_(data), size_(length) {}

  // Points the reader at a new range and rewinds it.
  void setBuffer(const char* data, size_t length) {
    data_ = data;
    size_ = length;
    pos_ = 0;
    too_deep_ = false;
    in_fresh_struct_ = false;
  }

  const char* data() const { return data_; }
  size_t size() const { return size_; }
  // May be past size() after a skip over a length that ran past the end.
  size_t position() const { return pos_; }
  size_t remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }

  // Copies n bytes starting offset bytes after the position, without moving.
  void peekBuf(void* dest, size_t n, size_t offset = 0) const {
    if (!fits(n, offset)) jce_detail::ThrowOverflow(size_);
    if (n != 0) std::memcpy(dest, data_ + pos_ + offset, n);
  }

  // Decodes the head at the position without moving; returns the head's length (1 or 2).
  size_t peekHead(uint8_t& type, uint8_t& tag) const {
    if (pos_ >= size_) jce_detail::ThrowOverflow(size_);
    const auto first = static_cast<uint8_t>(data_[pos_]);
    type = first & 0x0F;
    if ((first >> 4) != 0x0F) {
      tag = first >> 4;
      return 1;
    }
    if (size_ - pos_ < 2) jce_detail::ThrowOverflow(size_);
    tag = static_cast<uint8_t>(data_[pos_ + 1]);
    return 2;
  }

  void readHead(uint8_t& type, uint8_t& tag) { pos_ += peekHead(type, tag); }

  // Moves to the field with this tag; false when the current struct (or the data) ends
  // first, or when the fields in between cannot be parsed (the position is then where
  // the search began). Stops without consuming at the first head whose tag is not below
  // the wanted one. Reaching the nesting limit is thrown, never taken for absence.
  bool skipToTag(uint8_t tag) {
    uint8_t type = 0;
    return locate(tag, type, false);
  }

  // Skips the payload of a field whose head has just been read. The tag only names the
  // field in the nesting error.
  void skipField(uint8_t type, uint8_t tag = 0);

  // Skips every field up to and including the StructEnd that closes the current struct.
  void skipToStructEnd() {
    uint8_t type = 0;
    uint8_t tag = 0;
    const size_t head_length = peekHead(type, tag);
    if (type == JceType::StructEnd) {  // the common case: nothing unknown to pass over
      pos_ += head_length;
      return;
    }
    skipToStructEndSlow();
  }

  // Integers: the usual field (the next one, with its payload there) is read inline;
  // everything else, faults included, by the full read out of line.
  int32_t read(int8_t& dest, uint8_t tag, bool required) {
    return nextInteger(dest, tag) ? 1 : readInteger(dest, tag, required);
  }
  int32_t read(int16_t& dest, uint8_t tag, bool required) {
    return nextInteger(dest, tag) ? 1 : readInteger(dest, tag, required);
  }
  int32_t read(int32_t& dest, uint8_t tag, bool required) {
    return nextInteger(dest, tag) ? 1 : readInteger(dest, tag, required);
  }
  int32_t read(int64_t& dest, uint8_t tag, bool required) {
    return nextInteger(dest, tag) ? 1 : readInteger(dest, tag, required);
  }

  // Strings: a String1 that is the next field is read inline, anything else out of line.
  int32_t read(std::string& dest, uint8_t tag, bool required) {
    size_t length = 0;
    if (!nextShortString(tag, length)) return readText(dest, tag, required);
    copyText(dest, length);
    return 1;
  }

  // The string's bytes where they lie in the input.
  int32_t read(std::string_view& dest, uint8_t tag, bool required) {
    size_t length = 0;
    if (!nextShortString(tag, length)) return readText(dest, tag, required);
    dest = std::string_view(data_ + pos_, length);
    pos_ += length;
    return 1;
  }

  // Byte list: a SimpleList, or a List of Char elements.
  int32_t read(std::vector<char>& dest, uint8_t tag, bool required);
  int32_t read(JceByteView& dest, uint8_t tag, bool required);

  int32_t read(std::vector<std::string>& dest, uint8_t tag, bool required) { return readList(dest, tag, required); }
  int32_t read(std::vector<std::string_view>& dest, uint8_t tag, bool required) {
    return readList(dest, tag, required);
  }

  template <class T, std::enable_if_t<jce_detail::IsReadableStruct<T>::value, int> = 0>
  int32_t read(std::vector<T>& dest, uint8_t tag, bool required) {
    return readList(dest, tag, required);
  }

  int32_t read(std::map<std::string, std::string>& dest, uint8_t tag, bool required) {
    return readMap(dest, tag, required);
  }
  int32_t read(std::map<std::string, std::vector<char>>& dest, uint8_t tag, bool required) {
    return readMap(dest, tag, required);
  }
  int32_t read(std::map<std::string, std::map<std::string, std::vector<char>>>& dest, uint8_t tag, bool required) {
    return readMap(dest, tag, required);
  }
  // The same maps as views into the input.
  int32_t read(std::map<std::string_view, std::string_view>& dest, uint8_t tag, bool required) {
    return readMap(dest, tag, required);
  }
  int32_t read(std::map<std::string_view, JceByteView>& dest, uint8_t tag, bool required) {
    return readMap(dest, tag, required);
  }
  int32_t read(std::map<std::string_view, std::map<std::string_view, JceByteView>>& dest, uint8_t tag,
               bool required) {
    return readMap(dest, tag, required);
  }

  // A struct field: reset to its defaults, read, then everything up to its StructEnd
  // skipped (fields a newer peer added). An absent optional struct is left unchanged.
  template <class T, std::enable_if_t<jce_detail::IsReadableStruct<T>::value, int> = 0>
  int32_t read(T& dest, uint8_t tag, bool required) {
    return readStruct(dest, tag, required, false);
  }

 private:
  // Counts one level of struct/list/map nesting for as long as it lives.
  class NestingGuard {
   public:
    NestingGuard(JceReader& reader, uint8_t tag) : reader_(reader) {
      if (reader_.depth_ >= kJceMaxNesting) {
        reader_.too_deep_ = true;  // seen by every tag search the error passes through
        jce_detail::ThrowTooDeep(tag);
      }
      ++reader_.depth_;
    }
    ~NestingGuard() { --reader_.depth_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

   private:
    JceReader& reader_;
  };

  // Whether n bytes are available offset bytes after the position; never overflows.
  bool fits(size_t n, size_t offset) const {
    return pos_ <= size_ && offset <= size_ - pos_ && n <= size_ - pos_ - offset;
  }

  // Moves forward over a length taken from the data; saturates instead of wrapping.
  void advance(size_t n) {
    constexpr size_t kLast = std::numeric_limits<size_t>::max();
    pos_ = n > kLast - pos_ ? kLast : pos_ + n;
  }

  // The tag search. With consume, a found field's head is passed over and its type
  // returned, so the read does not decode the head a second time. Fields nearly always
  // come present and in order, so the head at the position is tried first, inline;
  // anything else (a field to skip, a struct's end, the end of the data, a truncated
  // two-byte head) takes the full search.
  bool locate(uint8_t tag, uint8_t& found_type, bool consume) {
    if (pos_ < size_) {
      const auto first = static_cast<uint8_t>(data_[pos_]);
      const uint8_t type = first & 0x0F;
      if (type != JceType::StructEnd) {
        if (tag < 15) {
          if ((first >> 4) == tag) {
            found_type = type;
            if (consume) pos_ += 1;
            return true;
          }
        } else if ((first >> 4) == 0x0F && size_ - pos_ >= 2 && static_cast<uint8_t>(data_[pos_ + 1]) == tag) {
          found_type = type;
          if (consume) pos_ += 2;
          return true;
        }
      }
    }
    return locateSlow(tag, found_type, consume);
  }
  bool locateSlow(uint8_t tag, uint8_t& found_type, bool consume);

  // Finds the field and consumes its head; an absent required field is an error.
  bool findHead(uint8_t tag, bool required, uint8_t& type) {
    if (locate(tag, type, true)) return true;
    if (required) jce_detail::ThrowRequire(tag);
    return false;
  }

  // The full integer reads: the search for the tag, every type narrower than the
  // destination, and the faults.
  int32_t readInteger(int8_t& dest, uint8_t tag, bool required);
  int32_t readInteger(int16_t& dest, uint8_t tag, bool required);
  int32_t readInteger(int32_t& dest, uint8_t tag, bool required);
  int32_t readInteger(int64_t& dest, uint8_t tag, bool required);
  // The three wider ones, which differ only in the types they take and their text.
  template <class T>
  int32_t readWideInteger(T& dest, uint8_t tag, bool required, const char* mismatch);

  // The length of the head at the position when it is the head of this tag (1 or 2
  // bytes, all there), else 0. The tag is a constant wherever this is inlined, so only
  // one of the two forms is ever tested.
  size_t nextHeadOf(uint8_t tag) const {
    if (pos_ >= size_) return 0;
    const auto first = static_cast<uint8_t>(data_[pos_]);
    if (tag < 15) return (first >> 4) == tag ? 1 : 0;
    return (first >> 4) == 0x0F && size_ - pos_ >= 2 && static_cast<uint8_t>(data_[pos_ + 1]) == tag ? 2 : 0;
  }

  // Reads an integer field that is the next one, of a type no wider than T and with its
  // whole payload present; true when it did. Anything else moves nothing and is left to
  // readInteger, which gives the same value or the fault.
  template <class T>
  bool nextInteger(T& dest, uint8_t tag) {
    const size_t head = nextHeadOf(tag);
    if (head == 0) return false;
    const char* payload = data_ + pos_ + head;
    const size_t left = size_ - pos_ - head;
    switch (static_cast<uint8_t>(data_[pos_]) & 0x0F) {
      case JceType::ZeroTag:
        dest = 0;
        pos_ += head;
        return true;
      case JceType::Char:
        if (left < 1) return false;
        dest = static_cast<int8_t>(*payload);
        pos_ += head + 1;
        return true;
      case JceType::Short:
        if (sizeof(T) < 2 || left < 2) return false;
        dest = static_cast<T>(static_cast<int16_t>(port::NetToHost16(unaligned<uint16_t>(payload))));
        pos_ += head + 2;
        return true;
      case JceType::Int32:
        if (sizeof(T) < 4 || left < 4) return false;
        dest = static_cast<T>(static_cast<int32_t>(port::NetToHost32(unaligned<uint32_t>(payload))));
        pos_ += head + 4;
        return true;
      case JceType::Int64: {
        if (sizeof(T) < 8 || left < 8) return false;
        // On the wire the high half comes first.
        const uint64_t high = port::NetToHost32(unaligned<uint32_t>(payload));
        const uint64_t low = port::NetToHost32(unaligned<uint32_t>(payload + 4));
        dest = static_cast<T>((high << 32) | low);
        pos_ += head + 8;
        return true;
      }
      default:
        return false;
    }
  }

  template <class T>
  static T unaligned(const char* p) {
    T raw;
    std::memcpy(&raw, p, sizeof(T));
    return raw;
  }

  // Finds a String1 field that is the next one, with all its bytes present, and leaves
  // the position at its bytes; anything else moves nothing and is left to findString.
  bool nextShortString(uint8_t tag, size_t& length) {
    const size_t head = nextHeadOf(tag);
    if (head == 0 || (static_cast<uint8_t>(data_[pos_]) & 0x0F) != JceType::String1) return false;
    if (size_ - pos_ - head < 1) return false;
    const size_t declared = static_cast<uint8_t>(data_[pos_ + head]);
    if (declared > size_ - pos_ - head - 1) return false;
    length = declared;
    pos_ += head + 1;
    return true;
  }

  // The full string reads: the search for the tag, String4, and the faults.
  int32_t readText(std::string& dest, uint8_t tag, bool required);
  int32_t readText(std::string_view& dest, uint8_t tag, bool required);

  // Copies the length bytes at the position into dest and moves past them. The bytes go
  // straight into the destination: a string that fits what dest holds (the small-string
  // buffer of a fresh one) is filled in place, a longer one is made at its size and moved
  // in (one allocation, one copy). append takes no care of a source inside the string
  // itself, which the input never is.
  void copyText(std::string& dest, size_t length) {
    if (length > dest.capacity()) {
      copyLongText(dest, data_ + pos_, length);
    } else {
      dest.clear();
      if (length != 0) dest.append(data_ + pos_, length);
    }
    pos_ += length;
  }
  static void copyLongText(std::string& dest, const char* data, size_t length);

  // Finds a string field and reads its length, leaving the position at its bytes, which
  // are all there: a length past the data is the overflow error before anything is
  // allocated or copied for it.
  bool findString(uint8_t tag, bool required, size_t& length) {
    uint8_t type = 0;
    if (!findHead(tag, required, type)) return false;
    if (type == JceType::String1) {
      length = load<uint8_t>();
    } else if (type == JceType::String4) {
      const uint32_t declared = load<uint32_t>();
      if (declared > kJceMaxStringLength) {
        jce_detail::ThrowInvalid("invalid string size, tag: %d, size: %d", tag, static_cast<int>(declared));
      }
      length = declared;
    } else {
      jce_detail::ThrowDecode2("read 'string' type mismatch, tag: %d, get type: %d.", tag, type);
    }
    if (!fits(length, 0)) jce_detail::ThrowOverflow(size_);
    return true;
  }

  // A big-endian unsigned payload of sizeof(T) bytes.
  template <class T>
  T load() {
    if (!fits(sizeof(T), 0)) jce_detail::ThrowOverflow(size_);
    T raw;
    std::memcpy(&raw, data_ + pos_, sizeof(T));
    pos_ += sizeof(T);
    if constexpr (sizeof(T) == 1) {
      return raw;
    } else if constexpr (sizeof(T) == 2) {
      return port::NetToHost16(raw);
    } else if constexpr (sizeof(T) == 4) {
      return port::NetToHost32(raw);
    } else {
      // On the wire the high half comes first.
      uint32_t halves[2];
      std::memcpy(halves, &raw, sizeof(halves));
      return (static_cast<uint64_t>(port::NetToHost32(halves[0])) << 32) | port::NetToHost32(halves[1]);
    }
  }

  // A struct field; `fresh` says that dest was just default-constructed (a list element),
  // which is what resetting it would make of it. A struct member of a struct that was
  // itself just made or reset is at its defaults too (resetDefaults puts every member at
  // its default), so while the fields of a reset struct field are read, its own struct
  // fields are not reset a second time. A list element does not mark itself: marking
  // costs every element of a long list, and struct members of elements are rare.
  template <class T>
  int32_t readStruct(T& dest, uint8_t tag, bool required, bool fresh) {
    uint8_t type = 0;
    if (!findHead(tag, required, type)) return 0;
    if (type != JceType::StructBegin) {
      jce_detail::ThrowDecode2("read 'struct' type mismatch, tag: %d, get type: %d.", tag, type);
    }
    NestingGuard guard(*this, tag);
    if (fresh) {
      dest.readFrom(*this);
    } else {
      if (!in_fresh_struct_) dest.resetDefaults();
      FreshStructScope scope(*this);
      dest.readFrom(*this);
    }
    skipToStructEnd();
    return 1;
  }

  // Marks the fields being read as those of a struct at its defaults, for as long as it
  // lives; what was marked before comes back when it ends, by an error too.
  class FreshStructScope {
   public:
    explicit FreshStructScope(JceReader& reader) : reader_(reader), outer_(reader.in_fresh_struct_) {
      reader_.in_fresh_struct_ = true;
    }
    ~FreshStructScope() { reader_.in_fresh_struct_ = outer_; }
    FreshStructScope(const FreshStructScope&) = delete;
    FreshStructScope& operator=(const FreshStructScope&) = delete;

   private:
    JceReader& reader_;
    bool outer_;
  };

  // A list element, default-constructed in place just before it is read.
  template <class T>
  void readElement(T& dest) {
    if constexpr (jce_detail::IsReadableStruct<T>::value) {
      readStruct(dest, 0, true, true);
    } else {
      read(dest, 0, true);
    }
  }

  // The element count of a List, Map or SimpleList (an integer field with tag 0).
  int32_t readCount() {
    int32_t count = 0;
    read(count, 0, true);
    return count;
  }

  // The bound on believing a declared count: room for at most as many elements as the
  // bytes left would fill in memory, byte for byte. An element takes at least one byte
  // on the wire but up to hundreds in memory (a StreamInfo), so sizing a list from its
  // count let a 1 MB reply cost half a gigabyte before its first missing element; this
  // way a lying count costs at most the input's size up front, and the vector grows by
  // doubling as elements are really decoded.
  // A short list is reserved whole whatever its elements' size: up to kSmallList
  // elements, so the few large elements of an ordinary reply (eight 528-byte stream lines
  // in a 4 KB reply) are not moved once more on the way, and up to kSmallListBytes of
  // small elements, so a hundred buckets of a heat curve (12 bytes each on the wire, 24
  // in memory) take one allocation, not two and a copy. The bound on a lie stays the
  // input's size plus that much for each list open at once (at most one per two levels
  // of nesting).
  static constexpr size_t kSmallList = 16;
  static constexpr size_t kSmallListBytes = 4096;
  template <class T>
  size_t reservationFor(int32_t count) const {
    constexpr size_t kShort = std::max(kSmallList, kSmallListBytes / sizeof(T));
    return std::min(static_cast<size_t>(count), std::max(remaining() / sizeof(T), kShort));
  }

  template <class T>
  int32_t readList(std::vector<T>& dest, uint8_t tag, bool required) {
    uint8_t type = 0;
    if (!findHead(tag, required, type)) return 0;
    if (type != JceType::List) {
      jce_detail::ThrowDecode2("read 'vector' type mismatch, tag: %d, get type: %d.", tag, type);
    }
    NestingGuard guard(*this, tag);
    const int32_t count = readCount();
    if (count < 0) jce_detail::ThrowInvalid("invalid size, tag: %d, type: %d, size: %d", tag, JceType::List, count);
    dest.clear();
    dest.reserve(reservationFor<T>(count));
    for (int32_t i = 0; i < count; ++i) {
      if constexpr (std::is_same_v<T, std::string>) {
        // Built in place from the input's bytes, not made empty and then filled.
        std::string_view text;
        read(text, 0, true);
        dest.emplace_back(text.data(), text.size());
      } else {
        dest.emplace_back();
        readElement(dest.back());
      }
    }
    return 1;
  }

  // Map entries are allocated one by one as they are decoded, so the count needs no bound.
  // The key is taken where it lies in the input and only copied into the map's own node;
  // a text value likewise.
  template <class K, class V>
  int32_t readMap(std::map<K, V>& dest, uint8_t tag, bool required) {
    uint8_t type = 0;
    if (!findHead(tag, required, type)) return 0;
    if (type != JceType::Map) {
      jce_detail::ThrowDecode2("read 'map' type mismatch, tag: %d, get type: %d.", tag, type);
    }
    NestingGuard guard(*this, tag);
    const int32_t count = readCount();
    if (count < 0) jce_detail::ThrowInvalid("invalid map, tag: %d, size: %d", tag, count);
    dest.clear();
    constexpr bool kTextValue = std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view>;
    using ValueRead = std::conditional_t<kTextValue, std::string_view, V>;
    for (int32_t i = 0; i < count; ++i) {
      std::string_view key;
      ValueRead value;
      read(key, 0, true);
      read(value, 1, true);
      // The first occurrence of a key wins: a node made for a key already there is
      // dropped. Writers put a map out in key order, so the node is built for the end,
      // where the hint costs a single comparison.
      if constexpr (kTextValue) {
        dest.emplace_hint(dest.end(), std::piecewise_construct, std::forward_as_tuple(key.data(), key.size()),
                          std::forward_as_tuple(value.data(), value.size()));
      } else {
        dest.emplace_hint(dest.end(), std::piecewise_construct, std::forward_as_tuple(key.data(), key.size()),
                          std::forward_as_tuple(std::move(value)));
      }
    }
    return 1;
  }

  void skipToStructEndSlow();

  const char* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  int depth_ = 0;
  bool too_deep_ = false;  // the nesting limit was reached: the decode has failed
  bool in_fresh_struct_ = false;  // the struct being read was just made or reset
};

}  // namespace taf
