/*
 * Adapts the threaded signal service in two places: construction installs the catalogue's decoder,
 * and each send, once a ledger is set, is bracketed by ledger marks, as is its reply handler.
 */
#include "sim/simulated_backend.h"

#include <utility>

#include "sim/service_catalog.h"

namespace sim {
namespace {

void DecodeWithCatalog(RecordedRequest& request) {
  DecodedRequest decoded = DecodeRequestPacket(request.packet.data(), request.packet.size());
  request.packet_servant = std::move(decoded.servant);
  request.packet_function = std::move(decoded.function);
  request.fields = std::move(decoded.fields);
  request.decode_error = std::move(decoded.error);
}

// Runs before the base constructor sees the options, so only `decode` is replaced and the caller's
// other settings pass through.
fakehost::ThreadedSignal::Options Decoding(fakehost::ThreadedSignal::Options options) {
  options.decode = DecodeWithCatalog;
  return options;
}

}  // namespace

SimulatedBackend::SimulatedBackend(Responder& responder, BackendObserver* observer, Options options)
    : ThreadedSignal(responder, observer, Decoding(std::move(options))) {}

bool SimulatedBackend::SendRequest(const char* data, uint32_t size, const char* servant, const char* function,
                                   zelksignal::ResponseCallback callback, int32_t flags) {
  if (ledger_ == nullptr) return ThreadedSignal::SendRequest(data, size, servant, function, std::move(callback), flags);
  // Stays in scope until the base call has returned.
  CpuLedger::HostWork work(ledger_);
  // Captured by value, so a pending reply keeps its ledger even if SetCpuLedger is called again.
  CpuLedger* ledger = ledger_;
  auto metered = [ledger, handler = std::move(callback)](const zelksignal::ResponseContext& context) {
    // The destructor pairs HandlerEnds with HandlerBegins even when the handler throws.
    struct Ends {
      CpuLedger* ledger;
      ~Ends() { ledger->HandlerEnds(); }
    };
    ledger->HandlerBegins();
    const Ends ends{ledger};
    if (handler) handler(context);
  };
  return ThreadedSignal::SendRequest(data, size, servant, function, std::move(metered), flags);
}

}  // namespace sim
