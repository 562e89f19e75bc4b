// The request/reply skeleton every service call shares. A flow describes its call with
// a traits type (messages, servant, function, log texts) and supplies how to fill the
// request and how to turn a decoded response into its record; everything else — the
// host lookups, encoding, sending, the reply's error paths and setting the promise
// exactly once — happens here, once for all flows.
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

// The request operation: takes the future, and either sets the promise to the default
// record (nothing could be sent) or sends the request with a reply handler that holds
// the core and the promise. `fill(login_proxy, request)` fills the request and logs the
// send line; it returns false when the request cannot be built (already logged).
template <class Call, class Fill, class Process>
std::future<typename Call::Record> SendServiceRequest(
    ReplayLogic& core, std::shared_ptr<std::promise<typename Call::Record>> promise, Fill fill,
    Process process) {
  using Record = typename Call::Record;
  std::future<Record> future = promise->get_future();

  HostGate::Pass pass = core.gate().Enter();
  if (!pass) {
    promise->set_value(Record{});
    return future;
  }
  // Without a live core there is no signal service either.
  zelksignal::ISignal* signal = core.live_core() != nullptr ? core.live_core()->GetSignal() : nullptr;
  if (signal == nullptr) {
    CORE_LOG(core, Zelk::LogLevelError, L"signal is null");
    promise->set_value(Record{});
    return future;
  }
  Zelk::ILoginProxy* login_proxy = core.live_core()->GetLoginProxy();
  if (login_proxy == nullptr) {
    CORE_LOG(core, Zelk::LogLevelError, L"login_proxy is null");
    promise->set_value(Record{});
    return future;
  }
  typename Call::Request request;
  if (!fill(*login_proxy, request)) {
    promise->set_value(Record{});
    return future;
  }
  std::vector<char> bytes;
  EncodeTupRequest(request, bytes, Call::kServant, Call::kFunction);

  std::shared_ptr<ReplayLogic> owner = core.shared_from_this();
  signal->SendRequest(
      bytes.data(), static_cast<uint32_t>(bytes.size()), Call::kServant, Call::kFunction,
      [owner, promise, process](const zelksignal::ResponseContext& context) mutable {
        HandleServiceReply<Call>(*owner, *promise, context, process);
      },
      3);
  return future;
}

}  // namespace replay
