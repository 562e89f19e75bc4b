// The platform's back-end as the simulator runs it: the fake host's threaded signal
// service (fakehost/threaded_signal.h), decoding every request packet with the service
// catalogue (servant, function and "tReq" as JSON, see service_catalog.h) before the
// Responder and the observer see it.
#pragma once

#include "fakehost/threaded_signal.h"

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
};

}  // namespace sim
