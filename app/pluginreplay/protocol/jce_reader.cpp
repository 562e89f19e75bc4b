#include "protocol/jce_reader.h"

namespace taf {

namespace jce_detail {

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

void ThrowInvalid(const char* format, int a, int b, int c, int d) {
  throw JceDecodeInvalidValue(JceFormat(format, a, b, c, d));
}

void ThrowTooDeep(uint8_t tag) {
  throw JceDecodeException(JceFormat("nesting too deep, tag: %d", static_cast<int>(tag)));
}

}  // namespace jce_detail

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
      advance(static_cast<uint32_t>(count));
      break;
    }
    default:
      throw JceDecodeMismatch(JceFormat("skipField with invalid type, type value:%d.", static_cast<int>(type)));
  }
}

bool JceReader::locateSlow(uint8_t tag, uint8_t& found_type, bool consume) {
  try {
    while (pos_ < size_) {
      uint8_t type = 0;
      uint8_t head_tag = 0;
      const size_t head_length = peekHead(type, head_tag);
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
    // An unparsable field before the wanted tag means the wanted field is not there.
  }
  return false;
}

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
  uint8_t type = 0;
  if (!findHead(tag, required, type)) return 0;
  if (type == JceType::SimpleList) {
    uint8_t inner_type = 0;
    uint8_t inner_tag = 0;
    readHead(inner_type, inner_tag);
    if (inner_type != JceType::Char) {
      jce_detail::ThrowDecode3("type mismatch, tag: %d, type: %d, %d", tag, JceType::SimpleList, inner_type);
    }
    int32_t count = 0;
    read(count, 0, true);
    // The bytes must all be there: checked before the destination grows.
    if (count < 0 || static_cast<size_t>(count) > remaining()) {
      jce_detail::ThrowInvalid("invalid size, tag: %d, type: %d, %d, size: %d", tag, JceType::SimpleList, inner_type,
                               count);
    }
    if (count == 0) {
      dest.clear();
    } else {
      dest.assign(data_ + pos_, data_ + pos_ + count);
      pos_ += static_cast<size_t>(count);
    }
    return 1;
  }
  if (type == JceType::List) {
    NestingGuard guard(*this, tag);
    int32_t count = 0;
    if (!readCount(count, 1)) {
      jce_detail::ThrowInvalid("invalid size, tag: %d, type: %d, size: %d", tag, JceType::List, count);
    }
    dest.resize(static_cast<size_t>(count));
    for (char& element : dest) {
      int8_t value = 0;
      read(value, 0, true);
      element = static_cast<char>(value);
    }
    return 1;
  }
  jce_detail::ThrowDecode2("type mismatch, tag: %d, type: %d", tag, type);
}

}  // namespace taf
