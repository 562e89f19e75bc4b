// The stand-in for a host logger that formats every line it gets (host_bench's
// "formatted" rows, log_line_bench's split of one line).
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cwchar>
#include <iterator>

#include "host/plugin_host.h"

namespace bench {

// A host's logger as far as its cost goes: every line is formatted, its fields first,
// into a buffer on the calling thread's stack, as a host does before it writes the line
// out; nothing is kept. A line that does not format counts as failed, so that a cheap
// failure cannot pass for a cheap line. On POSIX a "%s" of a wide format reads a
// multibyte text, so the process must run in a UTF-8 locale for the plug-in's texts.
class FormattingLogger final : public Zelk::IZelkLogger {
 public:
  void Log(int level, const char* file, int line, const char* function, const wchar_t* format, ...) override {
    wchar_t buffer[8192];
    const int prefix = std::swprintf(buffer, std::size(buffer), L"%d %s:%d %s ", level, file != nullptr ? file : "",
                                     line, function != nullptr ? function : "");
    int body = -1;
    if (prefix >= 0 && format != nullptr) {
      va_list args;
      va_start(args, format);
      body = std::vswprintf(buffer + prefix, std::size(buffer) - static_cast<size_t>(prefix), format, args);
      va_end(args);
    }
    lines_.fetch_add(1, std::memory_order_relaxed);
    if (prefix < 0 || body < 0) {
      failed_.fetch_add(1, std::memory_order_relaxed);
    } else {
      units_.fetch_add(static_cast<uint64_t>(prefix + body), std::memory_order_relaxed);
    }
  }
  uint64_t lines() const { return lines_.load(); }
  uint64_t failed() const { return failed_.load(); }
  uint64_t units() const { return units_.load(); }

 private:
  std::atomic<uint64_t> lines_{0};
  std::atomic<uint64_t> failed_{0};
  std::atomic<uint64_t> units_{0};
};

}  // namespace bench
