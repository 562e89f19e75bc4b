/*
 * Turns each wide printf call into a UTF-8 LogLine and shares it with readers through one mutex.
 * Log renders without the lock, writes the journal, then counts, keeps and passes on the line
 * under the lock before waking waiters. The text searches scan the kept lines, while Count and
 * WaitForLines use a separate counter that also covers lines not kept.
 */
#include "fakehost/fake_logger.h"

#include <cstdarg>
#include <cstdint>
#include <cwchar>
#include <utility>

#include "wide_format.h"

namespace fakehost {
namespace {

// Surrogates and values above 0x10FFFF become U+FFFD, so the bytes appended are always valid
// UTF-8. Example: 0x20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Wide text (code points, or UTF-16 units where wchar_t has 16 bits) to UTF-8.
std::string WideToUtf8(const wchar_t* text, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    auto c = static_cast<uint32_t>(text[i]);
    if (sizeof(wchar_t) == 2) {
      c &= 0xFFFF;
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length) {
        const auto low = static_cast<uint32_t>(text[i + 1]) & 0xFFFF;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without
          // its partner skips this step and AppendUtf8 replaces it.
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string Render(const wchar_t* format, va_list args) {
  if (format == nullptr) return "<unrenderable: (null)>";
  std::wstring text;
  // Passing the size instead of measuring the text keeps any null character inside it.
  if (detail::FormatWide(format, args, text)) return WideToUtf8(text.data(), text.size());
  return "<unrenderable: " + WideToUtf8(format, std::wcslen(format)) + ">";
}

}  // namespace

void FakeLogger::Log(int level, const char* file, int line, const char* function,
                     const wchar_t* format, ...) {
  LogLine entry;
  entry.level = level;
  entry.file = file != nullptr ? file : "";
  entry.line = line;
  entry.function = function != nullptr ? function : "";
  va_list args;
  va_start(args, format);
  entry.text = Render(format, args);
  va_end(args);

  // Must come before the move below, which empties entry.text. It also means that whoever finds
  // the line in lines_ finds its journal event already recorded. Lines from different threads may
  // stand in another order in the journal than in lines_, since the two have separate locks.
  RecordEvent(journal_, "Log " + entry.text);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    if (keep_) {
      lines_.push_back(std::move(entry));
      // Reads the stored element because entry has been moved from.
      if (sink_) sink_(lines_.back());
    } else if (sink_) {
      sink_(entry);
    }
  }
  // Notified after the lock is released, so a woken waiter does not block on it at once.
  logged_.notify_all();
}

std::vector<LogLine> FakeLogger::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<LogLine> FakeLogger::LinesWithText(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LogLine> found;
  for (const LogLine& l : lines_) {
    if (l.text == text) found.push_back(l);
  }
  return found;
}

std::vector<LogLine> FakeLogger::LinesContaining(const std::string& part) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LogLine> found;
  for (const LogLine& l : lines_) {
    if (l.text.find(part) != std::string::npos) found.push_back(l);
  }
  return found;
}

size_t FakeLogger::CountText(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = 0;
  for (const LogLine& l : lines_) count += l.text == text ? 1 : 0;
  return count;
}

bool FakeLogger::WaitForText(const std::string& text, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate runs before the first wait, so a line kept earlier returns true immediately;
  // each wake scans all kept lines again. Lines logged with keeping off are not found here.
  return logged_.wait_for(lock, timeout, [&] {
    for (const LogLine& l : lines_) {
      if (l.text == text) return true;
    }
    return false;
  });
}

bool FakeLogger::WaitForLines(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return logged_.wait_for(lock, timeout, [&] { return count_ >= count; });
}

size_t FakeLogger::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

void FakeLogger::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
  // WaitForLines counts from zero again; the keep setting and the sink stay as they are.
  count_ = 0;
}

void FakeLogger::KeepLines(bool keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Affects later lines only; those already kept remain until Clear.
  keep_ = keep;
}

void FakeLogger::SetSink(Sink sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Log calls the sink under this same lock, so once SetSink returns the previous sink is not
  // running and gets no further line.
  sink_ = std::move(sink);
}

}  // namespace fakehost
