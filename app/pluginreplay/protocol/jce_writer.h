// Writer of the JCE tagged binary encoding into a growable buffer it owns. Integers
// always take their smallest form; a struct, list or map writes every element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "port/port.h"
#include "protocol/jce_exception.h"
#include "protocol/jce_type.h"

namespace taf {

class JceWriter;

namespace jce_detail {

template <class T, class = void>
struct IsWritableStruct : std::false_type {};
template <class T>
struct IsWritableStruct<T, std::void_t<decltype(std::declval<const T&>().writeTo(std::declval<JceWriter&>()))>>
    : std::true_type {};

template <class T>
constexpr bool kIsJceInteger = std::is_same_v<T, int8_t> || std::is_same_v<T, int16_t> ||
                               std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>;

// The most bytes an element of a list of structs `T` takes when every field of `T` is an
// integer (its two heads and each field in its widest form), else 0. Worked out once, on
// a default value, for the list writer's one capacity check an element.
template <class T>
size_t IntegerStructMost() {
  size_t most = 2;
  bool integers = true;
  const T probe{};
  T::visitFields(probe, [&most, &integers](uint8_t tag, const char*, const auto& member) {
    if constexpr (kIsJceInteger<std::decay_t<decltype(member)>>) {
      most += (tag < 15 ? 1 : 2) + 8;
    } else {
      integers = false;
    }
  });
  return integers ? most : 0;
}

[[noreturn]] void ThrowStringTooLong(uint8_t tag, size_t length);
[[noreturn]] void ThrowWriterTooLarge();

}  // namespace jce_detail

class JceFieldCursor;

// Every write returns 0; faults are exceptions.
class JceWriter {
 public:
  JceWriter() = default;
  JceWriter(const JceWriter& other) { *this = other; }
  JceWriter& operator=(const JceWriter& other) {
    if (this != &other) {
      reset();
      writeBuf(other.data(), other.size());
    }
    return *this;
  }
  JceWriter(JceWriter&& other) noexcept { *this = std::move(other); }
  JceWriter& operator=(JceWriter&& other) noexcept {
    if (this != &other) {
      buffer_ = std::move(other.buffer_);
      length_ = std::exchange(other.length_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }

  const char* data() const { return buffer_.get(); }
  size_t size() const { return length_; }
  size_t capacity() const { return capacity_; }
  // Forgets the written bytes and keeps the capacity for the next message.
  void reset() { length_ = 0; }

  void writeBuf(const char* bytes, size_t n) {
    if (n == 0) return;
    reserveFor(n);
    std::memcpy(buffer_.get() + length_, bytes, n);
    length_ += n;
  }

  void writeHead(uint8_t type, uint8_t tag) {
    const size_t n = headSize(tag);
    reserveFor(n);
    putHead(buffer_.get() + length_, type, tag);
    length_ += n;
  }

  // Every integer kind in the smallest form that holds its value: the narrower kinds'
  // rules (0 as ZeroTag, then Char, Short, Int32) all end in the same bytes as the
  // 64-bit one, so they share it.
  int32_t write(int8_t value, uint8_t tag) { return writeInteger(value, tag); }
  int32_t write(int16_t value, uint8_t tag) { return writeInteger(value, tag); }
  int32_t write(int32_t value, uint8_t tag) { return writeInteger(value, tag); }
  int32_t write(int64_t value, uint8_t tag) { return writeInteger(value, tag); }

  int32_t write(const std::string& value, uint8_t tag) {
    const size_t length = value.size();
    const bool short_form = length < 256;
    if (!short_form && length > kJceMaxStringLength) jce_detail::ThrowStringTooLong(tag, length);
    const size_t prefix = headSize(tag) + (short_form ? 1 : 4);
    reserveFor(prefix + length);
    const size_t at = length_;
    char* out = buffer_.get() + at;
    if (short_form) {
      out = putHead(out, JceType::String1, tag);
      *out++ = static_cast<char>(static_cast<uint8_t>(length));
    } else {
      out = putHead(out, JceType::String4, tag);
      out = putBig<uint32_t>(out, static_cast<uint32_t>(length));
    }
    if (length != 0) std::memcpy(out, value.data(), length);
    length_ = at + prefix + length;
    return 0;
  }

  // Byte list, always as SimpleList.
  int32_t write(const std::vector<char>& value, uint8_t tag) {
    writeHead(JceType::SimpleList, tag);
    writeHead(JceType::Char, 0);
    write(static_cast<int32_t>(value.size()), 0);
    writeBuf(value.data(), value.size());
    return 0;
  }

  int32_t write(const std::vector<std::string>& value, uint8_t tag) { return writeList(value, tag); }

  template <class T, std::enable_if_t<jce_detail::IsWritableStruct<T>::value, int> = 0>
  int32_t write(const std::vector<T>& value, uint8_t tag) {
    return writeList(value, tag);
  }

  int32_t write(const std::map<std::string, std::string>& value, uint8_t tag) { return writeMap(value, tag); }
  int32_t write(const std::map<std::string, std::vector<char>>& value, uint8_t tag) { return writeMap(value, tag); }
  int32_t write(const std::map<std::string, std::map<std::string, std::vector<char>>>& value, uint8_t tag) {
    return writeMap(value, tag);
  }

  template <class T, std::enable_if_t<jce_detail::IsWritableStruct<T>::value, int> = 0>
  int32_t write(const T& value, uint8_t tag) {
    writeHead(JceType::StructBegin, tag);
    value.writeTo(*this);
    writeHead(JceType::StructEnd, 0);
    return 0;
  }

 private:
  friend class JceFieldCursor;

  // Grows to twice the needed length so that runs of small appends stay cheap.
  void reserveFor(size_t n) {
    if (n <= capacity_ - length_) return;
    grow(n);
  }
  void grow(size_t n);

  static constexpr size_t headSize(uint8_t tag) { return tag < 15 ? 1 : 2; }

  // The writes below go through a local cursor and store the length once at the end:
  // the buffer is char, whose stores may alias any member, so writing through the
  // members would reload them after every byte.
  static char* putHead(char* out, uint8_t type, uint8_t tag) {
    if (tag < 15) {
      *out++ = static_cast<char>((tag << 4) | type);
    } else {
      *out++ = static_cast<char>(0xF0 | type);
      *out++ = static_cast<char>(tag);
    }
    return out;
  }

  // A big-endian unsigned payload of sizeof(T) bytes.
  template <class T>
  static char* putBig(char* out, T value) {
    if constexpr (sizeof(T) == 2) {
      value = port::HostToNet16(value);
    } else if constexpr (sizeof(T) == 4) {
      value = port::HostToNet32(value);
    } else if constexpr (sizeof(T) == 8) {
      const uint32_t halves[2] = {port::HostToNet32(static_cast<uint32_t>(value >> 32)),
                                  port::HostToNet32(static_cast<uint32_t>(value))};
      std::memcpy(&value, halves, sizeof(value));
    }
    std::memcpy(out, &value, sizeof(T));
    return out + sizeof(T);
  }

  // The smallest form of an integer: its type code and payload length.
  static void integerForm(int64_t value, uint8_t& type, size_t& payload) {
    type = JceType::Int64;
    payload = 8;
    if (value == 0) {
      type = JceType::ZeroTag;
      payload = 0;
    } else if (value >= -128 && value <= 127) {
      type = JceType::Char;
      payload = 1;
    } else if (value >= -32768 && value <= 32767) {
      type = JceType::Short;
      payload = 2;
    } else if (value >= INT32_MIN && value <= INT32_MAX) {
      type = JceType::Int32;
      payload = 4;
    }
  }

  // The field at `out`, which has room for it; returns the position after it.
  static char* putInteger(char* out, int64_t value, uint8_t type, size_t payload, uint8_t tag) {
    out = putHead(out, type, tag);
    switch (payload) {
      case 1: *out = static_cast<char>(static_cast<uint8_t>(value)); break;
      case 2: putBig<uint16_t>(out, static_cast<uint16_t>(value)); break;
      case 4: putBig<uint32_t>(out, static_cast<uint32_t>(value)); break;
      case 8: putBig<uint64_t>(out, static_cast<uint64_t>(value)); break;
      default: break;
    }
    return out + payload;
  }

  // One field, one capacity check for its whole length: the buffer grows exactly when
  // the field does not fit.
  int32_t writeInteger(int64_t value, uint8_t tag) {
    uint8_t type = 0;
    size_t payload = 0;
    integerForm(value, type, payload);
    const size_t n = headSize(tag) + payload;
    reserveFor(n);
    const size_t at = length_;
    putInteger(buffer_.get() + at, value, type, payload, tag);
    length_ = at + n;
    return 0;
  }

  template <class T>
  int32_t writeList(const std::vector<T>& value, uint8_t tag) {
    writeHead(JceType::List, tag);
    write(static_cast<int32_t>(value.size()), 0);
    for (const T& element : value) write(element, 0);
    return 0;
  }

  template <class V>
  int32_t writeMap(const std::map<std::string, V>& value, uint8_t tag) {
    writeHead(JceType::Map, tag);
    write(static_cast<int32_t>(value.size()), 0);
    for (const auto& entry : value) {
      write(entry.first, 0);
      write(entry.second, 1);
    }
    return 0;
  }

  std::unique_ptr<char[]> buffer_;
  size_t length_ = 0;
  size_t capacity_ = 0;
};

// Writes the fields of one struct with the writer's position, buffer and capacity held
// in locals, which the buffer's char stores cannot alias: the integer fields, most of
// every message, then cost a compare and their stores. Any other field goes through the
// writer itself. The position is handed back to the writer when the cursor ends, and
// around every field it does not write itself. Growth is the writer's own: a field that
// does not fit asks for exactly its length.
class JceFieldCursor {
 public:
  explicit JceFieldCursor(JceWriter& writer) : writer_(writer) { load(); }
  ~JceFieldCursor() { writer_.length_ = at_; }
  JceFieldCursor(const JceFieldCursor&) = delete;
  JceFieldCursor& operator=(const JceFieldCursor&) = delete;

  void write(int8_t value, uint8_t tag) { writeInteger(value, tag); }
  void write(int16_t value, uint8_t tag) { writeInteger(value, tag); }
  void write(int32_t value, uint8_t tag) { writeInteger(value, tag); }
  void write(int64_t value, uint8_t tag) { writeInteger(value, tag); }

  void write(const std::string& value, uint8_t tag) {
    const size_t length = value.size();
    const bool short_form = length < 256;
    if (!short_form && length > kJceMaxStringLength) jce_detail::ThrowStringTooLong(tag, length);
    const size_t prefix = JceWriter::headSize(tag) + (short_form ? 1 : 4);
    room(prefix + length);
    char* out = buffer_ + at_;
    if (short_form) {
      out = JceWriter::putHead(out, JceType::String1, tag);
      *out++ = static_cast<char>(static_cast<uint8_t>(length));
    } else {
      out = JceWriter::putHead(out, JceType::String4, tag);
      out = JceWriter::putBig<uint32_t>(out, static_cast<uint32_t>(length));
    }
    if (length != 0) std::memcpy(out, value.data(), length);
    at_ += prefix + length;
  }

  // A nested struct: its heads here, its fields by its own writeTo.
  template <class T, std::enable_if_t<jce_detail::IsWritableStruct<T>::value, int> = 0>
  void write(const T& value, uint8_t tag) {
    writeHead(JceType::StructBegin, tag);
    writer_.length_ = at_;
    value.writeTo(writer_);
    load();
    writeHead(JceType::StructEnd, 0);
  }

  // A list of structs of integers alone (the heat curve's buckets) is written here, an
  // element with one capacity check for its widest form whenever that fits; an element
  // that might not fit goes field by field, so the buffer grows exactly as it would.
  template <class T, std::enable_if_t<jce_detail::IsWritableStruct<T>::value, int> = 0>
  void write(const std::vector<T>& value, uint8_t tag) {
    writeHead(JceType::List, tag);
    writeInteger(static_cast<int32_t>(value.size()), 0);
    static const size_t kMost = jce_detail::IntegerStructMost<T>();
    const size_t most = kMost;
    if (most == 0) {
      for (const T& element : value) write(element, 0);
      return;
    }
    for (const T& element : value) {
      if (most <= capacity_ - at_) {
        writeIntegerStruct(element);
      } else {
        write(element, 0);
      }
    }
  }

  // Everything else (byte lists, maps, lists of strings) through the writer.
  template <class T, std::enable_if_t<!jce_detail::IsWritableStruct<T>::value, int> = 0>
  void write(const T& value, uint8_t tag) {
    writer_.length_ = at_;
    writer_.write(value, tag);
    load();
  }

 private:
  // Makes room for n more bytes, growing the writer's buffer exactly as its own writes do.
  void room(size_t n) {
    if (n <= capacity_ - at_) return;
    writer_.length_ = at_;
    writer_.grow(n);
    load();
  }

  void writeHead(uint8_t type, uint8_t tag) {
    const size_t n = JceWriter::headSize(tag);
    room(n);
    JceWriter::putHead(buffer_ + at_, type, tag);
    at_ += n;
  }

  // An element of a list (tag 0) whose fields are all integers, with room for its widest form.
  template <class T>
  void writeIntegerStruct(const T& element) {
    char* out = JceWriter::putHead(buffer_ + at_, JceType::StructBegin, 0);
    T::visitFields(element, [&out](uint8_t tag, const char*, const auto& member) {
      if constexpr (jce_detail::kIsJceInteger<std::decay_t<decltype(member)>>) {
        uint8_t type = 0;
        size_t payload = 0;
        JceWriter::integerForm(member, type, payload);
        out = JceWriter::putInteger(out, member, type, payload, tag);
      }
    });
    out = JceWriter::putHead(out, JceType::StructEnd, 0);
    at_ = static_cast<size_t>(out - buffer_);
  }

  void load() {
    buffer_ = writer_.buffer_.get();
    at_ = writer_.length_;
    capacity_ = writer_.capacity_;
  }

  void writeInteger(int64_t value, uint8_t tag) {
    uint8_t type = 0;
    size_t payload = 0;
    JceWriter::integerForm(value, type, payload);
    const size_t n = JceWriter::headSize(tag) + payload;
    room(n);
    JceWriter::putInteger(buffer_ + at_, value, type, payload, tag);
    at_ += n;
  }

  JceWriter& writer_;
  char* buffer_ = nullptr;
  size_t at_ = 0;
  size_t capacity_ = 0;
};

}  // namespace taf
