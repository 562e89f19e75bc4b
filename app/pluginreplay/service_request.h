// The request/reply skeleton every service call shares. A flow describes its call,
// fills its request and sends it; everything else — the host lookups, encoding,
// sending, the reply's error paths, the processing and setting the promise exactly
// once — happens here, once for all flows.
//
// Call description (a private member struct of ReplayLogic, defined in the flow's header):
//   static constexpr auto kService;  // its row of the catalogue: servant, function,
//                                    // Request and Response (catalogue.h)
//   using Record;
//   static constexpr const wchar_t* kRetCodeError;     // "decode …Rsp ret_code error[%d]"
//   static constexpr const wchar_t* kDecodeException;  // "decode …Rsp exception"
//   static constexpr auto kProcess;  // &ReplayLogic::Process…Rsp: (response, values…) → Record
// and, for the task of replay_task.h:
//   static constexpr const wchar_t* kInvalid, kDelivery;  // "… invalid", "notify …"
//   static constexpr auto kRequest;      // &ReplayLogic::DoRequest…
//   static constexpr auto kBeforeCheck;  // optional: a step on the record before the verdict
//
// Every line written here is attributed to the flow: the set-up lines to the place
// the flow starts its request, the reply handler's lines to the place it sends it.
#pragma once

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
// (using login_proxy()) and either calls Send, which hands the request to the signal
// service with a reply handler holding the core, the promise and the values the
// processing needs, or Fail, when the request cannot be built. Both return the future.
// The pass held meanwhile keeps the host from being released under the flow's feet.
template <class Call>
class ReplayLogic::ServiceRequest {
 public:
  using Service = std::decay_t<decltype(Call::kService)>;
  using Request = typename Service::Request;
  using Response = typename Service::Response;
  using Record = typename Call::Record;

  ServiceRequest(ReplayLogic& core, const replay::LogSite& site, Promise<Record> promise)
      : core_(core), promise_(std::move(promise)), future_(promise_->get_future()),
        pass_(core.gate_.Enter()) {
    if (!pass_) {
      promise_->set_value(Record{});
      return;
    }
    // Without a live core there is no signal service either.
    signal_ = core.live_core_ != nullptr ? core.live_core_->GetSignal() : nullptr;
    if (signal_ == nullptr) {
      core.Log(site, Zelk::LogLevelError, L"signal is null");
      promise_->set_value(Record{});
      return;
    }
    login_proxy_ = core.live_core_->GetLoginProxy();
    if (login_proxy_ == nullptr) {
      core.Log(site, Zelk::LogLevelError, L"login_proxy is null");
      promise_->set_value(Record{});
    }
  }

  bool ready() const { return login_proxy_ != nullptr; }
  Zelk::ILoginProxy& login_proxy() const { return *login_proxy_; }
  std::future<Record> future() { return std::move(future_); }

  std::future<Record> Fail() {
    promise_->set_value(Record{});
    return future();
  }

  // `values` are what Call::kProcess takes after the response.
  template <class... Values>
  std::future<Record> Send(const Request& request, const replay::LogSite& site,
                           Values... values) {
    std::vector<char> bytes;
    EncodeTupRequest(request, bytes, Call::kService.servant, Call::kService.function);
    signal_->SendRequest(
        bytes.data(), static_cast<uint32_t>(bytes.size()), Call::kService.servant,
        Call::kService.function,
        [owner = core_.shared_from_this(), promise = promise_, site,
         values...](const zelksignal::ResponseContext& context) {
          HandleReply(*owner, site, *promise, context, values...);
        },
        3);
    return future();
  }

 private:
  // The reply handler: runs once on the signal service's thread. A reply that comes
  // after the plug-in was released only wakes its waiting task, with the default record.
  template <class... Values>
  static void HandleReply(ReplayLogic& core, const replay::LogSite& site,
                          std::promise<Record>& promise, const zelksignal::ResponseContext& context,
                          Values... values) {
    Record record{};
    {
      replay::HostGate::Pass pass = core.gate_.Enter();
      if (pass) {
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
      }
    }
    promise.set_value(std::move(record));
  }

  ReplayLogic& core_;
  Promise<Record> promise_;
  std::future<Record> future_;
  replay::HostGate::Pass pass_;
  zelksignal::ISignal* signal_ = nullptr;
  Zelk::ILoginProxy* login_proxy_ = nullptr;
};
