// A host logger that renders every line to UTF-8 text and keeps it for inspection (or,
// for long runs that watch the sink, only counts it).
//
// Rendering is the host's: the wide printf format is expanded with the rules of the
// platform's C runtime (src/wide_format.h), so a "%s" reads the UTF-8 text the plug-in
// passes on POSIX and the wide text it passes on Windows. Lines whose rendering fails
// even with a large buffer are kept as "<unrenderable: FORMAT>".
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fakehost/event_journal.h"
#include "host/plugin_host.h"

namespace fakehost {

struct LogLine {
  int level = 0;
  std::string file;
  int line = 0;
  std::string function;
  std::string text;  // the rendered line, UTF-8
};

class FakeLogger : public Zelk::IZelkLogger {
 public:
  using Sink = std::function<void(const LogLine&)>;

  explicit FakeLogger(EventJournal* journal = nullptr) : journal_(journal) {}

  // Thread-safe; records the line (and "Log <text>" in the journal) before returning.
  // Counted, and kept unless KeepLines(false).
  void Log(int level, const char* file, int line, const char* function, const wchar_t* format,
           ...) override;

  std::vector<LogLine> Lines() const;
  // Every line whose text equals `text` exactly.
  std::vector<LogLine> LinesWithText(const std::string& text) const;
  // Every line whose text contains `part`.
  std::vector<LogLine> LinesContaining(const std::string& part) const;
  size_t CountText(const std::string& text) const;
  // Waits until a line with exactly `text` has been logged; false on timeout.
  bool WaitForText(const std::string& text, std::chrono::milliseconds timeout) const;
  // Waits until at least `count` lines have been logged (kept or not, since the last
  // Clear); false on timeout.
  bool WaitForLines(size_t count, std::chrono::milliseconds timeout) const;
  // Lines logged since the last Clear, kept or not.
  size_t Count() const;
  void Clear();
  // Off: lines are counted and handed to the sink, but Lines() and the searches see none
  // of them (a run of a million messages logs millions of lines); on by default.
  void KeepLines(bool keep);

  // Called with each line as it is logged, in logging order, under the logger's lock:
  // the sink must not log through this logger. An empty sink switches it off.
  void SetSink(Sink sink);

 private:
  EventJournal* journal_;
  mutable std::mutex mutex_;
  mutable std::condition_variable logged_;
  std::vector<LogLine> lines_;
  size_t count_ = 0;
  bool keep_ = true;
  Sink sink_;
};

}  // namespace fakehost
