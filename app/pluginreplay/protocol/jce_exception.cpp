/*
 * Formats a printf-style message into a string, trying a stack buffer first and a heap buffer of
 * the exact size for longer text.
 */
#include "protocol/jce_exception.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace taf {

std::string JceFormat(const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first vsnprintf uses up args, so the second pass needs its own copy.
  va_copy(copy, args);
  const int needed = std::vsnprintf(small, sizeof(small), format, args);
  va_end(args);
  std::string out;
  if (needed < 0) {
    // The format is copied as it stands, its placeholders unfilled.
    out = format;  // a broken format still says what went wrong
  } else if (static_cast<size_t>(needed) < sizeof(small)) {
    // The count leaves out the terminating zero: 255 characters still fit in small, 256 do not.
    out.assign(small, static_cast<size_t>(needed));
  } else {
    std::vector<char> big(static_cast<size_t>(needed) + 1);
    std::vsnprintf(big.data(), big.size(), format, copy);
    out.assign(big.data(), static_cast<size_t>(needed));
  }
  va_end(copy);
  return out;
}

}  // namespace taf
