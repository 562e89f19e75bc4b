// UTF-8 to platform wide text, for log lines.
//
// Decoding follows the "maximal subpart" practice of the Unicode standard: a lead byte
// followed by a valid but unfinished sequence becomes one U+FFFD; a byte that cannot
// start or continue a sequence becomes one U+FFFD on its own. Overlong forms,
// surrogates and values above U+10FFFF are thereby invalid. Output never grows past
// the capacity: a character that does not fit (with room left for the terminating
// zero) ends the conversion, so no character, and no surrogate pair, is ever split.
#include <cstdint>

#include "host/zelkutil.h"

namespace zelkutil {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t code_point;
  uint32_t length;  // bytes consumed, >= 1
  bool valid;
};

// Reads one character at `p`, which points at a non-zero byte. Stops at the first byte
// that cannot continue the sequence, so the terminating zero is never read past.
Decoded DecodeOne(const unsigned char* p) {
  const unsigned char lead = p[0];
  if (lead < 0x80) return {lead, 1, true};

  uint32_t trailing = 0;
  unsigned char lower = 0x80;  // bounds of the byte right after the lead
  unsigned char upper = 0xBF;
  char32_t code_point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) lower = 0xA0;  // overlong below U+0800
    if (lead == 0xED) upper = 0x9F;  // surrogates U+D800..U+DFFF
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;  // overlong below U+10000
    if (lead == 0xF4) upper = 0x8F;  // above U+10FFFF
  } else {
    return {kReplacement, 1, false};  // continuation byte, C0, C1 or F5..FF
  }

  for (uint32_t i = 1; i <= trailing; ++i) {
    const unsigned char byte = p[i];
    if (byte < lower || byte > upper) return {kReplacement, i, false};
    code_point = (code_point << 6) | (byte & 0x3F);
    lower = 0x80;
    upper = 0xBF;
  }
  return {code_point, trailing + 1, true};
}

constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

}  // namespace

bool Utf8ToUnicode(wchar_t* dest, uint32_t capacity, const char* text) {
  if (dest == nullptr || capacity == 0) return false;
  if (text == nullptr) {
    dest[0] = 0;
    return false;
  }

  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const uint32_t room = capacity - 1;  // one unit is kept for the terminating zero
  uint32_t used = 0;
  bool complete = true;
  while (*p != 0) {
    const Decoded c = DecodeOne(p);
    const uint32_t units = (kWideIsUtf16 && c.code_point >= 0x10000) ? 2 : 1;
    if (units > room - used) {
      complete = false;
      break;
    }
    if (units == 2) {
      const char32_t v = c.code_point - 0x10000;
      dest[used++] = static_cast<wchar_t>(0xD800 + (v >> 10));
      dest[used++] = static_cast<wchar_t>(0xDC00 + (v & 0x3FF));
    } else {
      dest[used++] = static_cast<wchar_t>(c.code_point);
    }
    complete = complete && c.valid;
    p += c.length;
  }
  dest[used] = 0;
  return complete;
}

}  // namespace zelkutil
