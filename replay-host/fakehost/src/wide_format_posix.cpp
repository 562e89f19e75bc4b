// POSIX: vswprintf under a UTF-8 locale of the calling thread only, so "%s" decodes
// UTF-8 however the process's global locale is set and without disturbing anyone else.
#include <locale.h>

#include <cerrno>
#include <cwchar>

#include "wide_format.h"

namespace fakehost::detail {
namespace {

class ThreadUtf8Locale {
 public:
  ThreadUtf8Locale() {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      locale_ = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
      if (locale_ != static_cast<locale_t>(0)) break;
    }
  }
  ~ThreadUtf8Locale() {
    if (locale_ != static_cast<locale_t>(0)) freelocale(locale_);
  }
  ThreadUtf8Locale(const ThreadUtf8Locale&) = delete;
  ThreadUtf8Locale& operator=(const ThreadUtf8Locale&) = delete;

  locale_t get() const { return locale_; }

 private:
  locale_t locale_ = static_cast<locale_t>(0);
};

class ScopedLocale {
 public:
  explicit ScopedLocale(locale_t locale)
      : previous_(locale != static_cast<locale_t>(0) ? uselocale(locale) : static_cast<locale_t>(0)) {}
  ~ScopedLocale() {
    if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
  }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  locale_t previous_;
};

}  // namespace

bool FormatWide(const wchar_t* format, va_list args, std::wstring& out) {
  thread_local ThreadUtf8Locale utf8;
  ScopedLocale scoped(utf8.get());

  std::wstring buffer(256, L'\0');
  for (;;) {
    va_list attempt;
    va_copy(attempt, args);
    errno = 0;
    const int written = std::vswprintf(&buffer[0], buffer.size(), format, attempt);
    const int error = errno;
    va_end(attempt);
    // Only a count below the buffer's size is a whole line: some C libraries return
    // the would-be length of a cut line instead of -1.
    if (written >= 0 && static_cast<size_t>(written) < buffer.size()) {
      out.assign(buffer.data(), static_cast<size_t>(written));
      return true;
    }
    // vswprintf cannot tell "too long" from "bad argument", so growing must stop
    // somewhere; a text argument that is not valid in the locale fails at any size.
    if (error == EILSEQ || buffer.size() >= kMaxRenderedUnits) return false;
    buffer.assign(buffer.size() * 4, L'\0');
  }
}

}  // namespace fakehost::detail
