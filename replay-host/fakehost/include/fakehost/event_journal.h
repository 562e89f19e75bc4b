// One ordered record of what the fake host components saw, shared by all of them, so a
// test can check ordering across components ("CreateUserId" before "SendRequest
// <function>" before "ReleaseUserId"). Thread-safe.
//
// Event texts written by the fakes:
//   "RegisterHandler <id>", "UnregisterHandler <id>", "Notify <id>"   FakeNotifyMgr
//   "Log <rendered text>"                                             FakeLogger
//   "CreateUserId", "ReleaseUserId"                                   FakeLoginProxy
//   "GetPresenterUid" (when asked for: RecordPresenterLookups)         FakeLoginProxy
//   "GetSignal", "GetLoginProxy" (when asked for: RecordCallsIn)       FakeLiveCore
//   "SendRequest <function>", "Reply <function>"                      FakeSignal
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace fakehost {

class EventJournal {
 public:
  static constexpr size_t kNotFound = static_cast<size_t>(-1);

  // Appends one event.
  void Record(std::string event);
  // A copy of every event so far, in the order they were recorded.
  std::vector<std::string> Events() const;
  // Position of the first event equal to `event` at or after `from`, or kNotFound.
  size_t IndexOf(const std::string& event, size_t from = 0) const;
  // How many events equal `event`.
  size_t Count(const std::string& event) const;
  // Waits until some event equals `event`; false on timeout.
  bool WaitFor(const std::string& event, std::chrono::milliseconds timeout) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;
};

// Records into `journal` when it is not null.
inline void RecordEvent(EventJournal* journal, std::string event) {
  if (journal != nullptr) journal->Record(std::move(event));
}

}  // namespace fakehost
