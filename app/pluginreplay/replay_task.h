// The task pattern every request flow shares: queue one task on the worker pool; on a
// worker, wait for the record, check it, serialise it and hand it to the host.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/plugin_host.h"
#include "host/zelkutil.h"
#include "json/json_text.h"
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
    // The task boundary: whatever a task raises (a record that cannot be serialised,
    // say) ends that task quietly; the worker goes on with the next one.
    try {
      body();
    } catch (...) {
    }
  });
}

// The log texts of one single-result flow.
struct SingleResultTexts {
  const wchar_t* invalid;   // logged when the record is not valid
  const wchar_t* delivery;  // logged right before the callback runs
};

// Waits for the record that `request` promises, lets `before_check` amend it, and
// delivers its compact JSON text through `callback` when it is valid. Logs exactly one
// of the invalid text, "callback null" or the delivery text, unless serialising raises.
template <class Record, class Request, class BeforeCheck>
void RunSingleResultTask(ReplayLogic& core, const Zelk::ReplyCallback& callback,
                         const SingleResultTexts& texts, Request request, BeforeCheck before_check) {
  auto promise = std::make_shared<std::promise<Record>>();
  std::future<Record> future = request(promise);
  Record record = future.get();
  before_check(record);
  if (!record.valid) {
    CORE_LOG(core, Zelk::LogLevelInfo, texts.invalid);
    return;
  }
  const std::string text = LocalJsonStruct::DumpCompact(nlohmann::json(record));
  if (!callback) {
    CORE_LOG(core, Zelk::LogLevelInfo, L"callback null");
    return;
  }
  HostGate::Pass pass = core.gate().Enter();
  if (!pass) return;
  CORE_LOG(core, Zelk::LogLevelInfo, texts.delivery);
  callback(text.data(), static_cast<uint32_t>(text.size()));
}

template <class Record, class Request>
void RunSingleResultTask(ReplayLogic& core, const Zelk::ReplyCallback& callback,
                         const SingleResultTexts& texts, Request request) {
  RunSingleResultTask<Record>(core, callback, texts, std::move(request), [](Record&) {});
}

}  // namespace replay
