/*
 * Keeps buffer growth and the two throws of the JCE writer out of line, away from the inline
 * writes that call them.
 */
#include "protocol/jce_writer.h"

#include <limits>
#include <new>

namespace taf {

namespace jce_detail {

void ThrowStringTooLong(uint8_t tag, size_t length) {
  throw JceDecodeInvalidValue(
      JceFormat("invalid string size, tag: %d, size: %u", static_cast<int>(tag), static_cast<unsigned>(length)));
}

void ThrowWriterTooLarge() { throw std::bad_alloc(); }

}  // namespace jce_detail

void JceWriter::grow(size_t n) {
  // Halving the limit first keeps the doubling below from wrapping around.
  if (n > std::numeric_limits<size_t>::max() / 2 - length_) jce_detail::ThrowWriterTooLarge();
  // 10 bytes written and 6 more wanted give 2 * 16 = 32.
  const size_t capacity = 2 * (length_ + n);
  std::unique_ptr<char[]> bigger(new char[capacity]);
  if (length_ != 0) std::memcpy(bigger.get(), buffer_.get(), length_);
  buffer_ = std::move(bigger);
  capacity_ = capacity;
}

}  // namespace taf
