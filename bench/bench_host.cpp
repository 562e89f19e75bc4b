/*
 * Builds the lean surroundings the plug-in is timed in: a table of replies fixed at construction,
 * a signal that asks this table by function name, and a host that hands the signal out. Table and
 * signal are passed on without ownership, so the caller keeps the table alive longer than the
 * signal, and the signal longer than the host.
 */
#include "bench_host.h"

#include <utility>

namespace bench {

ReplyTable::ReplyTable(const Replies& replies, std::chrono::milliseconds latency) {
  for (const auto& [function, bytes] : replies) {
    fakehost::Answer answer;
    answer.latency = latency;
    // Held by shared pointer, so the copy of the answer that Respond returns shares these bytes
    // instead of duplicating them.
    answer.reply = std::make_shared<const std::vector<char>>(bytes);
    answers_.emplace(function, std::move(answer));
  }
  missing_.kind = fakehost::Answer::Kind::kTransportError;
  missing_.latency = latency;
  missing_.error_type = 1;
  missing_.error_code = 404;
}

fakehost::Answer ReplyTable::Respond(const fakehost::RecordedRequest& request) {
  // The request bytes are not looked at: the answer is known before the run.
  const auto it = answers_.find(request.function);
  return it != answers_.end() ? it->second : missing_;
}

std::unique_ptr<fakehost::ThreadedSignal> LeanSignal(ReplyTable& table, unsigned threads) {
  fakehost::ThreadedSignal::Options options;
  options.threads = threads;
  options.keep_requests = false;
  return std::make_unique<fakehost::ThreadedSignal>(table, nullptr, options);
}

std::unique_ptr<fakehost::Environment> LeanHost(zelksignal::ISignal* signal) {
  fakehost::HostConfig config;
  config.logger = false;  // log lines cost nothing, in the plug-in as in the inline runs
  config.live_core = signal != nullptr;
  config.record = false;
  auto host = std::make_unique<fakehost::Environment>(config, signal);
  host->login_proxy.SetPresenterUid(kPresenterUid);
  host->login_proxy.SetIdentity(
      Zelk::UserIdentity{static_cast<int64_t>(kPresenterUid), "a", "b", "c", "d", 1, "e"});
  return host;
}

}  // namespace bench
