// Plays one scenario against the plug-in and tells a Reporter everything that happens.
//
// A run: build the back-end (SimulatedBackend answering per ScenarioResponder) and the
// host (the fake host's Environment with the scenario's components), create the plug-in from the loader, InitPlugin, deliver the messages in
// order on this thread (each to the handler the plug-in subscribed for its id, or, for an
// id it did not subscribe, straight to its IMessageHandler), wait for quiescence, Release,
// let the back-end answer whatever is still outstanding, and report the end.
//
// Quiescence: no back-end request outstanding and no task queued or running on the
// utility library's worker pool (the plug-in builds and delivers every answer inside a
// pool task, so an answer still being serialised keeps the run going), and either every
// request message has had its answer (a reply or a notification, as the plug-in's
// catalogue.h says) or that idle state has lasted the quiet period. The plug-in
// documents that a failed request gives no answer at all; such a message is reported as
// "no_answer". The whole run is bounded by the timeout: a run that reaches it, wherever
// it is, stops delivering messages, still releases the plug-in and reports "timeout",
// naming every back-end request still unanswered.
//
// Sending: the messages go out one after the other, an entry's repeats as its "repeat"
// says, but with at most max_in_flight request messages waiting for their answer; beyond
// that the next waits for an answer, or for the run to fall idle (then those still waiting
// will get none, and stop counting).
//
// Memory: the Runner keeps a message only until its answer is in (one that never gets one
// until the end, which names it), a back-end request only until it is answered, and the
// latencies in histograms of fixed size: a run of a million answered messages needs no
// more than a run of ten. The run ends with the load summary (load_summary.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/plugin_loader.h"
#include "sim/reporters.h"
#include "sim/scenario.h"
#include "sim/simulated_backend.h"

namespace sim {

struct RunOptions {
  // Bound of the whole run; none: DefaultTimeout of the scenario (load_model.h).
  std::optional<std::chrono::milliseconds> timeout;
  std::chrono::milliseconds quiet{300};      // silence that counts as "nothing more to come"
  // Request messages of the run waiting for their answer at most: the next one waits, as
  // a host sends no faster than its plug-in answers (and the pool's queue stays short).
  uint64_t max_in_flight = 256;
  unsigned backend_threads = 3;
  // Answers the back-end's requests instead of the scenario's services (e.g. random
  // faults in a soak run); must outlive the run. Null: the scenario's answers.
  Responder* responder = nullptr;
};

struct UnansweredMessage {
  int64_t index = 0;
  int32_t id = 0;
};

// A back-end request still unanswered when the run hit its bound.
struct OutstandingRequest {
  uint64_t seq = 0;
  std::string function;
  std::chrono::milliseconds waiting{0};
};

struct RunResult {
  bool timed_out = false;
  std::chrono::milliseconds timeout{0};       // the bound the run had
  std::vector<UnansweredMessage> unanswered;  // request messages that expected an answer and got none
  std::vector<OutstandingRequest> outstanding;  // after a timeout
  uint64_t requests = 0;
  uint64_t answered = 0;
  uint64_t replies = 0;
  uint64_t notifications = 0;
  uint64_t exceptions = 0;
};

class Runner {
 public:
  Runner(const Scenario& scenario, const PluginLoader& plugin, Reporter& reporter, RunOptions options);
  RunResult Run();

 private:
  const Scenario& scenario_;
  const PluginLoader& plugin_;
  Reporter& reporter_;
  RunOptions options_;
};

}  // namespace sim
