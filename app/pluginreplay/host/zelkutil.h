// What the plug-in imports from the utility library zelkutil.
#pragma once

#include <cstdint>
#include <functional>

#include "port/port.h"

namespace zelkutil {

class PLUGIN_INTERFACE ThreadPool {
 public:
  // Appends `task` at the back of the queue under the pool's lock and wakes one waiting
  // worker; the task runs exactly once on a worker thread. While the pool is stopping,
  // the task is dropped without running and without an error.
  virtual void Submit(std::function<void()> task) = 0;

 protected:
  ~ThreadPool() = default;
};

// The process-wide worker pool, or null. The plug-in always passes 0xFFFFFFFF, asks on
// every request and never releases the pool.
ZELKUTIL_API ThreadPool* LoadThreadPool(uint32_t flags);

// Converts zero-terminated UTF-8 `text` into `dest` (platform wide characters: UTF-16
// units on Windows, code points on POSIX), at most `capacity` units including the
// terminating zero, which is always written when capacity > 0. Safe from any number of
// threads at once. Returns false when the text did not fit (it is then cut at the last
// whole character that fits) or held invalid UTF-8. Invalid UTF-8 is repaired one
// maximal subpart at a time: the longest start of a valid sequence that breaks off (or
// a byte that starts none) becomes one U+FFFD, and decoding resumes at the byte that
// broke it off, so E0 A0 41 gives U+FFFD U+0041 and C0 AF gives U+FFFD U+FFFD.
ZELKUTIL_API bool Utf8ToUnicode(wchar_t* dest, uint32_t capacity, const char* text);

}  // namespace zelkutil
