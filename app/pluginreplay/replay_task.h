// The task pattern every request flow shares: queue one task on the worker pool; on a
// worker, wait for the record, check it, serialise it and hand it to the host. The
// single-result task takes its request operation and its texts from the flow's call
// description (service_request.h), and its lines carry the place where the flow queued it.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "host/plugin_host.h"
#include "host/zelkutil.h"
#include "json/json_writer.h"
#include "replay_logic.h"

namespace replay {

// Queues `body` on the utility library's pool. The pool is asked for on every request
// and never kept; without one the request is dropped without a trace. The body owns a
// share of the core, so the core outlives it whatever the host does meanwhile.
template <class Body>
void SubmitTask(Body body) {
  zelkutil::ThreadPool* pool = zelkutil::LoadThreadPool(0xFFFFFFFF);
  if (pool == nullptr) return;
  pool->Submit([body = std::move(body)]() mutable {
    // The task boundary: whatever a task raises (memory running out, say) ends that
    // task quietly; the worker goes on with the next one.
    try {
      body();
    } catch (...) {
    }
  });
}

}  // namespace replay

// Waits for the record that Call::kRequest promises, runs the call's step before the
// verdict, and delivers the record's compact JSON text through `callback` when it is
// valid. Logs exactly one of the invalid text, "callback null" or the delivery text,
// unless the text is not UTF-8. The delivery text is logged before the callback runs.
template <class Call, class... Args>
void ReplayLogic::SubmitSingleResultTask(const replay::LogSite& site, Zelk::ReplyCallback callback,
                                         Args... args) {
  replay::SubmitTask([self = shared_from_this(), site, callback = std::move(callback), args...] {
    using Record = typename Call::Record;
    ReplayLogic& core = *self;
    Record record = (core.*Call::kRequest)(std::make_shared<std::promise<Record>>(), args...).get();
    if (!core.Judge<Call>(site, record, Call::kInvalid)) return;
    bool replaced = false;
    const std::string text = LocalJsonStruct::WriteCompact(record, replaced);
    // Text that is not UTF-8 does not go out, as the strict serialisation had it.
    if (replaced) return;
    if (!callback) {
      core.Log(site, Zelk::LogLevelInfo, L"callback null");
      return;
    }
    replay::HostGate::Pass pass = core.gate_.Enter();
    if (!pass) return;
    core.Log(site, Zelk::LogLevelInfo, Call::kDelivery);
    callback(text.data(), static_cast<uint32_t>(text.size()));
  });
}
