// Windows: the Microsoft C runtime's own rules, as the real host's logger formats, where
// "%s" in a wide format takes a wide text. mingw's std::vswprintf follows C99 instead
// ("%s" reads a narrow text), which would cut every converted text at its first unit.
#include <stdio.h>
#include <wchar.h>

#include "wide_format.h"

namespace fakehost::detail {

bool FormatWide(const wchar_t* format, va_list args, std::wstring& out) {
  va_list counting;
  va_copy(counting, args);
  const int needed = _vscwprintf(format, counting);
  va_end(counting);
  if (needed < 0 || static_cast<size_t>(needed) >= kMaxRenderedUnits) return false;

  std::wstring buffer(static_cast<size_t>(needed) + 1, L'\0');
  va_list attempt;
  va_copy(attempt, args);
  const int written = _vsnwprintf(&buffer[0], buffer.size(), format, attempt);
  va_end(attempt);
  // _vsnwprintf returns -1 for a cut line and leaves it unterminated.
  if (written < 0 || static_cast<size_t>(written) >= buffer.size()) return false;
  out.assign(buffer.data(), static_cast<size_t>(written));
  return true;
}

}  // namespace fakehost::detail
