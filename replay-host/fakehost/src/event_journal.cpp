/*
 * Keeps one ordered list of event texts that threads append to and others search, count or wait
 * on. Record appends under the mutex and then wakes the waiters; the queries take the same mutex
 * and return copies or positions.
 */
#include "fakehost/event_journal.h"

#include <algorithm>
#include <utility>

namespace fakehost {

void EventJournal::Record(std::string event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

std::vector<std::string> EventJournal::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

// To find the next occurrence, pass the last hit plus one; a `from` at or past the end gives
// kNotFound.
size_t EventJournal::IndexOf(const std::string& event, size_t from) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = from; i < events_.size(); ++i) {
    if (events_[i] == event) return i;
  }
  return kNotFound;
}

size_t EventJournal::Count(const std::string& event) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(std::count(events_.begin(), events_.end(), event));
}

// An event recorded before the call satisfies the wait at once, unless Clear has removed it.
bool EventJournal::WaitFor(const std::string& event, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  });
}

void EventJournal::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

}  // namespace fakehost
