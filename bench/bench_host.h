// The fake host (replay-host/fakehost) configured lean for timing the plug-in: nothing is
// recorded, there is no logger, and the signal service is the threaded back-end
// answering with reply bytes encoded before the run, so that what is measured is mostly
// the plug-in's own work.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fakehost/fake_host.h"
#include "fakehost/threaded_signal.h"

namespace bench {

inline constexpr uint64_t kPresenterUid = 1234567890123;

// Answers by function name with bytes encoded before the run, after one latency (0: at
// once); a function without bytes gets a transport error.
class ReplyTable final : public fakehost::Responder {
 public:
  using Replies = std::map<std::string, std::vector<char>>;
  ReplyTable(const Replies& replies, std::chrono::milliseconds latency);
  fakehost::Answer Respond(const fakehost::RecordedRequest& request) override;

 private:
  std::map<std::string, fakehost::Answer> answers_;
  fakehost::Answer missing_;
};

// The threaded back-end answering from `table` on `threads` threads of its own; requests
// are neither decoded nor kept.
std::unique_ptr<fakehost::ThreadedSignal> LeanSignal(ReplyTable& table, unsigned threads);

// The host with a notification manager, and a live core handing out `signal` and a login
// proxy for kPresenterUid; without `signal` the host has no live core.
std::unique_ptr<fakehost::Environment> LeanHost(zelksignal::ISignal* signal);

}  // namespace bench
