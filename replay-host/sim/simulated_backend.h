// The platform's back-end as the simulator runs it: the fake host's threaded signal
// service (fakehost/threaded_signal.h), decoding every request packet with the service
// catalogue (servant, function and "tReq" as JSON, see service_catalog.h) before the
// Responder and the observer see it.
#pragma once

#include "fakehost/threaded_signal.h"
#include "sim/load_summary.h"

namespace sim {

using fakehost::Answer;
using fakehost::BackendObserver;
using fakehost::RecordedRequest;
using fakehost::Responder;

class SimulatedBackend final : public fakehost::ThreadedSignal {
 public:
  // The decoder of `options` is the catalogue's, whatever it was.
  SimulatedBackend(Responder& responder, BackendObserver* observer, Options options);
  SimulatedBackend(Responder& responder, BackendObserver* observer)
      : SimulatedBackend(responder, observer, Options{}) {}

  // From now on the ledger (which must outlive the back-end) counts SendRequest as the
  // host's work and each reply handler as the plug-in's. Set before the first request.
  void SetCpuLedger(CpuLedger* ledger) { ledger_ = ledger; }

  bool SendRequest(const char* data, uint32_t size, const char* servant, const char* function,
                   zelksignal::ResponseCallback callback, int32_t flags) override;

 private:
  CpuLedger* ledger_ = nullptr;
};

}  // namespace sim
