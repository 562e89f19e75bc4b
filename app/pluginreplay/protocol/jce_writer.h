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

[[noreturn]] void ThrowStringTooLong(uint8_t tag, size_t length);
[[noreturn]] void ThrowWriterTooLarge();

}  // namespace jce_detail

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
    reserveFor(2);
    char* out = buffer_.get() + length_;
    if (tag < 15) {
      out[0] = static_cast<char>((tag << 4) | type);
      length_ += 1;
    } else {
      out[0] = static_cast<char>(0xF0 | type);
      out[1] = static_cast<char>(tag);
      length_ += 2;
    }
  }

  int32_t write(int8_t value, uint8_t tag) {
    if (value == 0) {
      writeHead(JceType::ZeroTag, tag);
    } else {
      writeHead(JceType::Char, tag);
      put<uint8_t>(static_cast<uint8_t>(value));
    }
    return 0;
  }

  int32_t write(int16_t value, uint8_t tag) {
    if (value >= -128 && value <= 127) return write(static_cast<int8_t>(value), tag);
    writeHead(JceType::Short, tag);
    put<uint16_t>(static_cast<uint16_t>(value));
    return 0;
  }

  int32_t write(int32_t value, uint8_t tag) {
    if (value >= -32768 && value <= 32767) return write(static_cast<int16_t>(value), tag);
    writeHead(JceType::Int32, tag);
    put<uint32_t>(static_cast<uint32_t>(value));
    return 0;
  }

  int32_t write(int64_t value, uint8_t tag) {
    if (value >= INT32_MIN && value <= INT32_MAX) return write(static_cast<int32_t>(value), tag);
    writeHead(JceType::Int64, tag);
    put<uint64_t>(static_cast<uint64_t>(value));
    return 0;
  }

  int32_t write(const std::string& value, uint8_t tag) {
    const size_t length = value.size();
    if (length < 256) {
      writeHead(JceType::String1, tag);
      put<uint8_t>(static_cast<uint8_t>(length));
    } else {
      if (length > kJceMaxStringLength) jce_detail::ThrowStringTooLong(tag, length);
      writeHead(JceType::String4, tag);
      put<uint32_t>(static_cast<uint32_t>(length));
    }
    writeBuf(value.data(), length);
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
  // Grows to twice the needed length so that runs of small appends stay cheap.
  void reserveFor(size_t n) {
    if (n <= capacity_ - length_) return;
    grow(n);
  }
  void grow(size_t n);

  template <class T>
  void put(T value) {
    if constexpr (sizeof(T) == 2) {
      value = port::HostToNet16(value);
    } else if constexpr (sizeof(T) == 4) {
      value = port::HostToNet32(value);
    } else if constexpr (sizeof(T) == 8) {
      const uint32_t halves[2] = {port::HostToNet32(static_cast<uint32_t>(value >> 32)),
                                  port::HostToNet32(static_cast<uint32_t>(value))};
      std::memcpy(&value, halves, sizeof(value));
    }
    reserveFor(sizeof(T));
    std::memcpy(buffer_.get() + length_, &value, sizeof(T));
    length_ += sizeof(T);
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

}  // namespace taf
