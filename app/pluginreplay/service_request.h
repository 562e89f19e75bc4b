// The request/reply skeleton every service call shares. A flow describes its call with
// a traits type (messages, servant, function, log texts), fills its request and says
// how a decoded response becomes its record; everything else — the host lookups,
// encoding, sending, the reply's error paths and setting the promise exactly once —
// happens here, once for all flows.
//
// Call traits:
//   using Request, Response, Record;
//   static constexpr const char* kServant, kFunction;
//   static constexpr const wchar_t* kRetCodeError;  // "decode …Rsp ret_code error[%d]"
//   static constexpr const wchar_t* kDecodeException;  // "decode …Rsp exception"
#pragma once

#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "host/plugin_host.h"
#include "host/signal.h"
#include "protocol/service_call.h"
#include "replay_logic.h"

namespace replay {

// The reply handler: runs once on the signal service's thread. A reply that comes after
// the plug-in was released only wakes its waiting task, with the default record.
template <class Call, class Process>
void HandleServiceReply(ReplayLogic& core, std::promise<typename Call::Record>& promise,
                        const zelksignal::ResponseContext& context, Process& process) {
  typename Call::Record record{};
  {
    HostGate::Pass pass = core.gate().Enter();
    if (pass) {
      if (context.error_type != 0 || context.error_code != 0) {
        CORE_LOG(core, Zelk::LogLevelError, L" response error, error_type:%d, error_code:%d",
                 LogArgD(context.error_type), LogArgD(context.error_code));
      } else {
        try {
          typename Call::Response response;
          const int32_t code = DecodeTupResponse(response, context.reply_data, context.reply_size);
          if (code != 0) {
            CORE_LOG(core, Zelk::LogLevelError, Call::kRetCodeError, LogArgD(code));
          } else {
            record = process(core, std::move(response));
          }
        } catch (...) {
          CORE_LOG(core, Zelk::LogLevelError, Call::kDecodeException);
        }
      }
    }
  }
  promise.set_value(std::move(record));
}

// One request operation in progress. Construction takes the future and looks up the
// signal service and the login proxy; when either is missing it logs that, sets the
// promise to the default record and is not ready. The flow then fills its request
// (using login_proxy()) and either calls Send, which hands the request to the signal
// service with a reply handler holding the core and the promise, or Fail, when the
// request cannot be built. Both return the future. The pass held meanwhile keeps the
// host from being released under the flow's feet.
template <class Call>
class ServiceRequest {
 public:
  using Record = typename Call::Record;

  ServiceRequest(ReplayLogic& core, std::shared_ptr<std::promise<Record>> promise)
      : core_(core), promise_(std::move(promise)), future_(promise_->get_future()),
        pass_(core.gate().Enter()) {
    if (!pass_) {
      promise_->set_value(Record{});
      return;
    }
    // Without a live core there is no signal service either.
    signal_ = core.live_core() != nullptr ? core.live_core()->GetSignal() : nullptr;
    if (signal_ == nullptr) {
      CORE_LOG(core, Zelk::LogLevelError, L"signal is null");
      promise_->set_value(Record{});
      return;
    }
    login_proxy_ = core.live_core()->GetLoginProxy();
    if (login_proxy_ == nullptr) {
      CORE_LOG(core, Zelk::LogLevelError, L"login_proxy is null");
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

  // `process(core, response)` turns a reply with return code 0 into the record.
  template <class Process>
  std::future<Record> Send(const typename Call::Request& request, Process process) {
    std::vector<char> bytes;
    EncodeTupRequest(request, bytes, Call::kServant, Call::kFunction);
    signal_->SendRequest(
        bytes.data(), static_cast<uint32_t>(bytes.size()), Call::kServant, Call::kFunction,
        [owner = core_.shared_from_this(), promise = promise_,
         process = std::move(process)](const zelksignal::ResponseContext& context) mutable {
          HandleServiceReply<Call>(*owner, *promise, context, process);
        },
        3);
    return future();
  }

 private:
  ReplayLogic& core_;
  std::shared_ptr<std::promise<Record>> promise_;
  std::future<Record> future_;
  HostGate::Pass pass_;
  zelksignal::ISignal* signal_ = nullptr;
  Zelk::ILoginProxy* login_proxy_ = nullptr;
};

}  // namespace replay
