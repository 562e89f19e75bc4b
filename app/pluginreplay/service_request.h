// The request/reply skeleton every service call shares. A flow describes its call,
// fills its request and sends it; everything else — the host lookups, encoding,
// sending, the reply's error paths, the processing and setting the promise exactly
// once — happens here, once for all flows.
//
// Call description (a private member struct of ReplayLogic, or a flow of its own,
// replay::catalogue::Flow<id>; defined in the flow's header):
//   static constexpr auto kService;  // its row of the catalogue: servant, function,
//                                    // Request and Response (catalogue.h)
//   using Response;  // optional: what the reply is decoded into instead of the row's
//                    // Response, a view of it read in place (same type name and fields)
//   using Record;
//   static constexpr const wchar_t* kRetCodeError;     // "decode …Rsp ret_code error[%d]"
//   static constexpr const wchar_t* kDecodeException;  // "decode …Rsp exception"
//   static constexpr const wchar_t* kEncodeException;  // "encode …Req exception"
//   static constexpr auto kProcess;  // &ReplayLogic::Process…Rsp: (response, values…) → Record
//                                    // (a flow of its own: &ReplayLogic::Run<&Process, …>)
//   static constexpr bool kByPresenter = true;  // optional: the set-up asks the login proxy
//                                               // for the presenter's uid (presenter_uid())
// and, for the task of replay_task.h:
//   static constexpr const wchar_t* kInvalid, kDelivery;  // "… invalid", "notify …"
//   static constexpr auto kRequest;      // &ReplayLogic::DoRequest…
//   static constexpr auto kBeforeCheck;  // optional: a step on the record before the verdict
//
// Every line written here is attributed to the flow: the set-up lines to the place
// the flow starts its request, the reply handler's lines to the place it sends it.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/plugin_host.h"
#include "host/signal.h"
#include "protocol/service_call.h"
#include "replay_logic.h"

// One request operation in progress. Construction takes the future and looks up the
// signal service and the login proxy; when either is missing it logs that, sets the
// promise to the default record and is not ready. The flow then fills its request
// (making its login-proxy calls through Admit), encodes it with Encode, logs that it
// sends it and calls Send, which hands the request to the signal service with a reply
// handler holding the core, the promise and the values the processing needs; or it
// calls Fail, when the request cannot be built or a host call was refused. All three
// return the future.
//
// The pass held meanwhile keeps the host from being released under the flow's feet by
// another thread; every host call of the set-up still takes a pass of its own, so that
// a Release from inside one of them (on this very thread) stops the next.
namespace replay {

// The type a call's reply is decoded into: the call's own Response when it names one,
// else its catalogue row's.
template <class Call, class = void>
struct DecodedResponse {
  using type = typename std::decay_t<decltype(Call::kService)>::Response;
};
template <class Call>
struct DecodedResponse<Call, std::void_t<typename Call::Response>> {
  using type = typename Call::Response;
};

// Whether a call's request is for the signed-in presenter (Call::kByPresenter).
template <class Call, class = void>
struct ByPresenter : std::false_type {};
template <class Call>
struct ByPresenter<Call, std::void_t<decltype(Call::kByPresenter)>> : std::bool_constant<Call::kByPresenter> {};

// Logged once, at the place that sent the request, when a reply handler runs on a thread
// that has run one of the core's tasks and is not inside one.
inline constexpr wchar_t kReplyOnTaskThread[] =
    L"reply handler on a worker of the utility pool: the signal service must run reply handlers on threads of its own";

}  // namespace replay

template <class Call>
class ReplayLogic::ServiceRequest {
 public:
  using Service = std::decay_t<decltype(Call::kService)>;
  using Request = typename Service::Request;
  using Response = typename replay::DecodedResponse<Call>::type;
  using Record = typename Call::Record;

  ServiceRequest(ReplayLogic& core, const replay::LogSite& site, Promise<Record> promise)
      : core_(core), promise_(std::move(promise)), future_(promise_->get_future()),
        pass_(core.gate_.Enter()) {
    if (!pass_) {
      promise_->set_value(Record{});
      return;
    }
    // One live core for the whole set-up, also when a repeated InitPlugin publishes
    // another one meanwhile (Init waits for this pass).
    Zelk::ILiveCore* live_core = core.Host().live_core;
    // Without a live core there is no signal service either.
    if (live_core != nullptr && !Admit([&] { signal_ = live_core->GetSignal(); })) {
      promise_->set_value(Record{});
      return;
    }
    if (signal_ == nullptr) {
      core.Log(site, Zelk::LogLevelError, L"signal is null");
      promise_->set_value(Record{});
      return;
    }
    Zelk::ILoginProxy* login_proxy = nullptr;
    if (!Admit([&] { login_proxy = live_core->GetLoginProxy(); })) {
      promise_->set_value(Record{});
      return;
    }
    if (login_proxy == nullptr) {
      core.Log(site, Zelk::LogLevelError, L"login_proxy is null");
      promise_->set_value(Record{});
      return;
    }
    // A call for the signed-in presenter asks for the uid next, as the first step of
    // its own request.
    if constexpr (replay::ByPresenter<Call>::value) {
      if (!Admit([&] { presenter_uid_ = login_proxy->GetPresenterUid(); })) {
        promise_->set_value(Record{});
        return;
      }
    }
    login_proxy_ = login_proxy;
  }

  bool ready() const { return login_proxy_ != nullptr; }
  Zelk::ILoginProxy& login_proxy() const { return *login_proxy_; }
  // The signed-in presenter's uid, for a call that names kByPresenter; once ready.
  uint64_t presenter_uid() const { return presenter_uid_; }
  std::future<Record> future() { return std::move(future_); }

  // Runs one host call of the set-up when the gate admits it now; false when the
  // plug-in has been released, and the flow then ends with Fail and logs nothing more.
  // What the host handed out in an earlier call (an identity record, say) is read
  // inside an admitted call too: a host torn down by Release may have freed it. The
  // set-up's own pass admits each call, on the thread that took it.
  template <class HostCall>
  bool Admit(HostCall&& host_call) {
    return pass_.Admit(std::forward<HostCall>(host_call));
  }

  std::future<Record> Fail() {
    promise_->set_value(Record{});
    return future();
  }

  // Encodes the request; a request that cannot be encoded (a text over the codec's
  // limit, memory running out) is logged with Call::kEncodeException and is a failed
  // request: the flow then calls Fail.
  bool Encode(const Request& request, const replay::LogSite& site) {
    try {
      EncodeTupRequest(request, bytes_, Call::kService.servant, Call::kService.function);
      return true;
    } catch (...) {
      bytes_.clear();
      core_.Log(site, Zelk::LogLevelError, Call::kEncodeException);
      return false;
    }
  }

  // Hands the encoded request to the signal service. `values` are what Call::kProcess
  // takes after the response. When the plug-in has been released since the signal
  // service was looked up (from inside the line announcing the request, say), nothing
  // is sent and the record is the default one.
  template <class... Values>
  std::future<Record> Send(const replay::LogSite& site, Values... values) {
    zelksignal::ResponseCallback handler = [owner = core_.shared_from_this(), promise = promise_,
                                            site, values...](const zelksignal::ResponseContext& context) {
      HandleReply(*owner, site, *promise, context, values...);
    };
    if (!Admit([&] {
          signal_->SendRequest(bytes_.data(), static_cast<uint32_t>(bytes_.size()),
                               Call::kService.servant, Call::kService.function, std::move(handler),
                               3);
        })) {
      return Fail();
    }
    return future();
  }

 private:
  // The reply handler: runs once on the signal service's thread. A reply that comes
  // after the plug-in was released only wakes its waiting task, with the default record.
  // Processing that is cut short by a Release from inside one of its own host calls
  // (a log line, the login proxy) gives the default record as well. A second call of the
  // same handler, against the signal service's contract, does nothing at all.
  template <class... Values>
  static void HandleReply(ReplayLogic& core, const replay::LogSite& site,
                          replay::ReplySlot<Record>& promise, const zelksignal::ResponseContext& context,
                          Values... values) {
    if (!promise.Claim()) return;
    Record record{};
    // Whatever happens here, the promise is set exactly once: the task waits for it.
    try {
      replay::HostGate::Pass pass = core.gate_.Enter();
      if (pass) {
        NameReplyOnTaskThread(core, site);
        if (context.error_type != 0 || context.error_code != 0) {
          core.Log(site, Zelk::LogLevelError, L" response error, error_type:%d, error_code:%d",
                   replay::LogArgD(context.error_type), replay::LogArgD(context.error_code));
        } else {
          try {
            Response response;
            const int32_t code = DecodeTupResponse(response, context.reply_data, context.reply_size);
            if (code != 0) {
              core.Log(site, Zelk::LogLevelError, Call::kRetCodeError, replay::LogArgD(code));
            } else {
              record = (core.*Call::kProcess)(std::move(response), values...);
            }
          } catch (...) {
            core.Log(site, Zelk::LogLevelError, Call::kDecodeException);
          }
        }
        // Released from inside one of the host calls above: what was built stays here.
        if (!pass.Admit([] {})) record = Record{};
      }
    } catch (...) {
      // A host call outside the decoding raised (an error line): the default record.
      record = Record{};
    }
    promise.set_value(std::move(record));
  }

  // A reply handler on a thread that runs the core's tasks, outside a task, means that
  // the signal service hands replies to the utility pool's workers, which may all be
  // waiting for replies queued behind them (task_threads.h). Said once per core; the
  // reply is handled as any other.
  static void NameReplyOnTaskThread(ReplayLogic& core, const replay::LogSite& site) {
    if (!core.task_threads_.BetweenTasks()) return;
    if (core.named_reply_on_task_thread_.exchange(true)) return;
    // Only a hint: a logger that raises on it must not cost the reply its record.
    try {
      core.Log(site, Zelk::LogLevelError, replay::kReplyOnTaskThread);
    } catch (...) {
    }
  }

  ReplayLogic& core_;
  Promise<Record> promise_;
  std::future<Record> future_;
  replay::HostGate::Pass pass_;
  zelksignal::ISignal* signal_ = nullptr;
  Zelk::ILoginProxy* login_proxy_ = nullptr;
  uint64_t presenter_uid_ = 0;
  std::vector<char> bytes_;
};
