// The task pattern every request flow shares: queue one task on the worker pool; on a
// worker, wait for the record, check it, serialise it and hand it to the host. The
// single-result task takes its request operation and its texts from the flow's call
// description (service_request.h), and its lines carry the place where the flow queued it.
#pragma once

#include <exception>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "host/plugin_host.h"
#include "host/zelkutil.h"
#include "json/json_writer.h"
#include "replay_logic.h"
#include "task_threads.h"

namespace replay {

// Logged, at the place of the task, when an answer held text that is not valid UTF-8
// and went out with each invalid sequence replaced by U+FFFD.
inline constexpr wchar_t kInvalidUtf8Replaced[] = L"invalid UTF-8 replaced by U+FFFD";
// Logged, at the place of the task, when the task raised once its record was in (memory
// running out while the text is written, a reply callback or Notify that raises).
inline constexpr wchar_t kTaskException[] = L"task exception";

// Logged, at the place that started a request, when its request operation raised (memory
// running out while the request is built, a host lookup that raises): the request is
// then a failed one, with the default record.
inline constexpr wchar_t kRequestException[] = L"request exception";

template <class Future>
struct FutureRecord;
template <class Record>
struct FutureRecord<std::future<Record>> {
  using type = Record;
};

// The future of a request operation, or, when the operation raises, `on_raise` and a
// future of the default record, ready at once.
template <class Operation, class OnRaise>
auto FutureOrDefault(Operation operation, OnRaise on_raise) -> decltype(operation()) {
  using Record = typename FutureRecord<decltype(operation())>::type;
  try {
    return operation();
  } catch (...) {
    on_raise();
    std::promise<Record> fallback;
    fallback.set_value(Record{});
    return fallback.get_future();
  }
}

// Queues `body` on the utility library's pool. The pool is asked for on every request
// and never kept; without one the request is dropped without a trace, and so it is when
// the pool raises instead of taking the task (asked for or handed it): nothing the host
// raises goes back to the host's OnMessage. The body owns a share of the core, so the
// core outlives it whatever the host does meanwhile, and `threads` with it.
template <class Body, class OnRaise>
void SubmitTask(TaskThreads& threads, Body body, OnRaise on_raise) {
  try {
    zelkutil::ThreadPool* pool = zelkutil::LoadThreadPool(0xFFFFFFFF);
    if (pool == nullptr) return;
    pool->Submit([&threads, body = std::move(body), on_raise = std::move(on_raise)]() mutable {
      const TaskThreads::Running running(threads);
      // The task boundary: whatever a task raises ends that task with the line of
      // `on_raise`; the worker goes on with the next one.
      try {
        body();
      } catch (...) {
        try {
          on_raise();
        } catch (...) {
        }
      }
    });
  } catch (...) {
  }
}

}  // namespace replay

// Waits for the record that Call::kRequest promises, runs the call's step before the
// verdict, and delivers the record's compact JSON text through `callback` when it is
// valid. Logs exactly one of the invalid text, "callback null" or the delivery text,
// the last before the callback runs; a text with invalid UTF-8 adds its error line
// before it. A task that raises logs kTaskException instead.
template <class Call, class... Args>
void ReplayLogic::SubmitSingleResultTask(const replay::LogSite& site, Zelk::ReplyCallback callback,
                                         Args... args) {
  std::shared_ptr<ReplayLogic> self = shared_from_this();
  auto on_raise = [self, site] { self->Log(site, Zelk::LogLevelError, replay::kTaskException); };
  replay::SubmitTask(task_threads_, [self = std::move(self), site, callback = std::move(callback), args...] {
    using Record = typename Call::Record;
    ReplayLogic& core = *self;
    Record record =
        replay::FutureOrDefault(
            [&] { return (core.*Call::kRequest)(std::make_shared<replay::ReplySlot<Record>>(), args...); },
            [&] { core.Log(site, Zelk::LogLevelError, replay::kRequestException); })
            .get();
    if (!core.Judge<Call>(site, record, Call::kInvalid)) return;
    const auto has_callback = [&] {
      if (callback) return true;
      core.Log(site, Zelk::LogLevelInfo, L"callback null");
      return false;
    };
    core.DeliverAnswer(site, std::move(record), has_callback, Call::kDelivery, [&](std::string_view text) {
      callback(text.data(), static_cast<uint32_t>(text.size()));
    });
  }, std::move(on_raise));
}

template <class Record, class Ready, class Deliver>
void ReplayLogic::DeliverAnswer(const replay::LogSite& site, Record&& record, Ready ready,
                                const wchar_t* delivery_line, Deliver deliver) {
  bool replaced = false;
  const LocalJsonStruct::AnswerText text = LocalJsonStruct::WriteCompact(record, replaced);
  if constexpr (!std::is_reference_v<Record>) {
    const Record freed = std::move(record);
  }
  if (replaced) Log(site, Zelk::LogLevelError, replay::kInvalidUtf8Replaced);
  if (!ready()) return;
  replay::HostGate::Pass pass = gate_.Enter();
  if (!pass) return;
  Log(site, Zelk::LogLevelInfo, delivery_line);
  pass.Admit([&] { deliver(text.view()); });
}
