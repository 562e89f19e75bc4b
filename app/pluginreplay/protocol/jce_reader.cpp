/*
 * Decodes the fields that the reader's inline paths leave over: those that come after others to be
 * passed, have a less usual type, or are faulty. A read lands here once its inline attempt has
 * moved nothing, searches for the tag with locateSlow, which steps over lower tags through
 * skipField, and then decodes the payload at the position. Skipping recurses through lists, maps
 * and structs, so one shared depth count bounds it. The position is shared by all these steps, and
 * each relies on the one before having consumed the head.
 */
#include "protocol/jce_reader.h"

namespace taf {

namespace jce_detail {

// Callers here pass the size of the whole input, so the text names the bound that was passed, not
// the length asked for.
void ThrowOverflow(size_t size) {
  throw JceDecodeException(JceFormat("buffer overflow when peekBuf, over %u.", static_cast<unsigned>(size)));
}

void ThrowRequire(uint8_t tag) {
  throw JceDecodeRequireNotExist(JceFormat("require field not exist, tag: %d", static_cast<int>(tag)));
}

void ThrowRequireChar(uint8_t tag) {
  throw JceDecodeRequireNotExist(JceFormat("require field not exist, tag: %d.", static_cast<int>(tag)));
}

void ThrowDecode2(const char* format, int a, int b) { throw JceDecodeMismatch(JceFormat(format, a, b)); }

void ThrowDecode3(const char* format, int a, int b, int c) { throw JceDecodeMismatch(JceFormat(format, a, b, c)); }

// A format may use fewer than four values: printf-style formatting ignores surplus arguments, and
// the declaration defaults the last two to 0.
void ThrowInvalid(const char* format, int a, int b, int c, int d) {
  throw JceDecodeInvalidValue(JceFormat(format, a, b, c, d));
}

// Thrown as the plain decode exception, which a tag search also catches; the flag set by
// NestingGuard is what tells the two apart.
void ThrowTooDeep(uint8_t tag) {
  throw JceDecodeException(JceFormat("nesting too deep, tag: %d", static_cast<int>(tag)));
}

}  // namespace jce_detail

int32_t JceReader::readInteger(int8_t& dest, uint8_t tag, bool required) {
  uint8_t type = 0;
  // Searches with locate directly, not findHead, because a missing field has its own text here.
  if (!locate(tag, type, true)) {
    if (required) jce_detail::ThrowRequireChar(tag);
    return 0;
  }
  switch (type) {
    case JceType::ZeroTag: dest = 0; break;
    case JceType::Char: dest = static_cast<int8_t>(load<uint8_t>()); break;
    default: jce_detail::ThrowDecode2("read 'Char' type mismatch, tag: %d, get type: %d.", tag, type);
  }
  return 1;
}

// Every type up to the destination's width is accepted, sign-extended from its own width.
template <class T>
int32_t JceReader::readWideInteger(T& dest, uint8_t tag, bool required, const char* mismatch) {
  uint8_t type = 0;
  if (!findHead(tag, required, type)) return 0;
  switch (type) {
    case JceType::ZeroTag: dest = 0; return 1;
    // The cast to the signed type of the wire width comes first, so the byte 0xFF gives -1 and not
    // 255.
    case JceType::Char: dest = static_cast<int8_t>(load<uint8_t>()); return 1;
    case JceType::Short: dest = static_cast<int16_t>(load<uint16_t>()); return 1;
    case JceType::Int32:
      // For a 16-bit destination this branch drops out and the field ends in the mismatch below,
      // so a wide value is never cut short.
      if constexpr (sizeof(T) >= 4) {
        dest = static_cast<int32_t>(load<uint32_t>());
        return 1;
      }
      break;
    case JceType::Int64:
      if constexpr (sizeof(T) >= 8) {
        dest = static_cast<int64_t>(load<uint64_t>());
        return 1;
      }
      break;
    default: break;
  }
  jce_detail::ThrowDecode2(mismatch, tag, type);
}

int32_t JceReader::readInteger(int16_t& dest, uint8_t tag, bool required) {
  return readWideInteger(dest, tag, required, "read 'Short' type mismatch, tag: %d, get type: %d.");
}

int32_t JceReader::readInteger(int32_t& dest, uint8_t tag, bool required) {
  return readWideInteger(dest, tag, required, "read 'Int32' type mismatch, tag: %d, get type: %d.");
}

int32_t JceReader::readInteger(int64_t& dest, uint8_t tag, bool required) {
  return readWideInteger(dest, tag, required, "read 'Int64' type mismatch, tag: %d, get type: %d.");
}

void JceReader::copyLongText(std::string& dest, const char* data, size_t length) { dest = std::string(data, length); }

int32_t JceReader::readText(std::string& dest, uint8_t tag, bool required) {
  size_t length = 0;
  if (!findString(tag, required, length)) return 0;
  // findString has checked that all the bytes are there, so the copy needs no bound of its own.
  copyText(dest, length);
  return 1;
}

int32_t JceReader::readText(std::string_view& dest, uint8_t tag, bool required) {
  size_t length = 0;
  if (!findString(tag, required, length)) return 0;
  dest = std::string_view(data_ + pos_, length);
  pos_ += length;
  return 1;
}

// Moving over a payload is not checked against the end: an Int64 with 3 bytes left puts the
// position 5 past it. The next head read then throws, or the tag search ends as absent.
void JceReader::skipField(uint8_t type, uint8_t tag) {
  switch (type) {
    case JceType::Char: advance(1); break;
    case JceType::Short: advance(2); break;
    case JceType::Int32:
    case JceType::Float: advance(4); break;
    case JceType::Int64:
    case JceType::Double: advance(8); break;
    case JceType::String1: {
      const uint8_t length = load<uint8_t>();
      advance(length);
      break;
    }
    case JceType::String4: {
      const uint32_t length = load<uint32_t>();
      advance(length);
      break;
    }
    case JceType::Map:
    case JceType::List: {
      NestingGuard guard(*this, tag);
      int32_t count = 0;
      read(count, 0, true);
      // A negative count skips nothing. Every element costs at least its head byte, so a
      // lying count ends at the end of the data instead of spinning.
      const int64_t fields = type == JceType::Map ? 2 * static_cast<int64_t>(count) : count;
      // A map of 3 entries is 6 fields, a key and a value each. The doubling is done in 64 bits
      // because 2147483647 entries would overflow 32.
      for (int64_t i = 0; i < fields; ++i) {
        uint8_t element_type = 0;
        uint8_t element_tag = 0;
        readHead(element_type, element_tag);
        skipField(element_type, element_tag);
      }
      break;
    }
    case JceType::StructBegin: {
      NestingGuard guard(*this, tag);
      skipToStructEnd();
      break;
    }
    case JceType::StructEnd:
    case JceType::ZeroTag: break;
    case JceType::SimpleList: {
      uint8_t inner_type = 0;
      uint8_t inner_tag = 0;
      readHead(inner_type, inner_tag);
      if (inner_type != JceType::Char) {
        jce_detail::ThrowDecode2("skipField with invalid type, type value: %d, %d.", JceType::SimpleList, inner_type);
      }
      int32_t count = 0;
      read(count, 0, true);
      // Through the unsigned cast a count of -1 becomes 4294967295, so the position goes forward
      // and never back.
      advance(static_cast<uint32_t>(count));
      break;
    }
    default:
      throw JceDecodeMismatch(JceFormat("skipField with invalid type, type value:%d.", static_cast<int>(type)));
  }
}

// Relies on ascending tags. Looking for 3 among 1, 2 and 5 skips two fields and stops at the head
// of 5, unconsumed, so a later read of 5 still finds it.
bool JceReader::locateSlow(uint8_t tag, uint8_t& found_type, bool consume) {
  const size_t start = pos_;
  try {
    while (pos_ < size_) {
      uint8_t type = 0;
      uint8_t head_tag = 0;
      const size_t head_length = peekHead(type, head_tag);
      // Tested before the tags are compared, since a StructEnd head carries tag 0 and would pass
      // for a field with that tag. It stays unconsumed for skipToStructEnd.
      if (type == JceType::StructEnd) return false;
      if (tag <= head_tag) {
        if (tag != head_tag) return false;
        if (consume) pos_ += head_length;
        found_type = type;
        return true;
      }
      pos_ += head_length;
      skipField(type, head_tag);
    }
  } catch (const JceDecodeException&) {
    // The nesting limit fails the decode: taken for absence, it would let the fields
    // after the deep one go missing, or be read from inside it.
    if (too_deep_) throw;
    // An unparsable field before the wanted tag means the wanted field is not there.
    // The skip stopped somewhere inside that field; the next search must not take its
    // inner bytes for fields of this struct.
    pos_ = start;
  }
  return false;
}

// Nested structs consume their own ends inside skipField, so the first StructEnd seen here closes
// the current struct. Data that runs out first is the overflow error.
void JceReader::skipToStructEndSlow() {
  for (;;) {
    uint8_t type = 0;
    uint8_t tag = 0;
    readHead(type, tag);
    if (type == JceType::StructEnd) return;
    skipField(type, tag);
  }
}

int32_t JceReader::read(std::vector<char>& dest, uint8_t tag, bool required) {
  JceByteView bytes;
  if (read(bytes, tag, required) == 0) return 0;
  // A null view means the bytes were copied from a List, or that the list is empty; in both cases
  // the copy holds the result.
  if (bytes.view_ == nullptr) {
    dest = std::move(bytes.copy_);
  } else {
    dest.assign(bytes.view_, bytes.view_ + bytes.size_);
  }
  return 1;
}

int32_t JceReader::read(JceByteView& dest, uint8_t tag, bool required) {
  uint8_t type = 0;
  if (!findHead(tag, required, type)) return 0;
  if (type == JceType::SimpleList) {
    uint8_t inner_type = 0;
    uint8_t inner_tag = 0;
    readHead(inner_type, inner_tag);
    if (inner_type != JceType::Char) {
      jce_detail::ThrowDecode3("type mismatch, tag: %d, type: %d, %d", tag, JceType::SimpleList, inner_type);
    }
    const int32_t count = readCount();
    if (count < 0) {
      jce_detail::ThrowInvalid("invalid size, tag: %d, type: %d, %d, size: %d", tag, JceType::SimpleList, inner_type,
                               count);
    }
    // The bytes are taken as they lie: a count past the data is the overflow of copying
    // them, met before anything is allocated.
    const auto length = static_cast<size_t>(count);
    if (!fits(length, 0)) jce_detail::ThrowOverflow(size_);
    // An empty SimpleList leaves the view null, and the accessors then fall back on the copy, so
    // bytes from an earlier read must go.
    dest.copy_.clear();
    dest.view_ = length == 0 ? nullptr : data_ + pos_;
    dest.size_ = length;
    pos_ += length;
    return 1;
  }
  if (type == JceType::List) {
    NestingGuard guard(*this, tag);
    const int32_t count = readCount();
    if (count < 0) jce_detail::ThrowInvalid("invalid size, tag: %d, type: %d, size: %d", tag, JceType::List, count);
    dest.view_ = nullptr;
    dest.size_ = 0;
    dest.copy_.clear();
    // With 100 bytes left, a declared count of 1000000 reserves 4096 bytes; further growth has to
    // be earned by decoded elements.
    dest.copy_.reserve(reservationFor<char>(count));
    for (int32_t i = 0; i < count; ++i) {
      int8_t value = 0;
      // Each element has its own head with tag 0. A fault midway leaves the elements read so far
      // in dest.
      read(value, 0, true);
      dest.copy_.push_back(static_cast<char>(value));
    }
    return 1;
  }
  jce_detail::ThrowDecode2("type mismatch, tag: %d, type: %d", tag, type);
}

}  // namespace taf
