// `--record FILE`: the run written as a scenario that plays it again (docs/scenario.md).
//
// The scenario holds what the run was made of, resolved: its clock as "now"; the
// presenter, the components and the release; every function's answer as the bytes the
// back-end sent ("reply_hex", whatever the scenario wrote) or its transport error, with
// its latency; and the messages that were delivered, as sent: texts with their times
// filled in, bytes as "hex", pushes as their moments with absolute times (so they are
// shown the same), the pauses between them. Played with its own clock, it gives the same
// events as the run (the answers and log lines of the plug-in, byte for byte); only the
// scenario's file name in "start" differs. Messages a run did not get to (it hit its time
// bound) are left out, as they were never sent.
#pragma once

#include <atomic>
#include <cstddef>
#include <ostream>
#include <string>

#include "sim/reporters.h"
#include "sim/scenario.h"

namespace sim {

// The scenario text of a run of `scenario` that delivered its first `messages_sent`
// messages, written to `out` as its messages are read (a run of a million is never held
// whole), or returned.
void WriteRecordedScenario(const Scenario& scenario, size_t messages_sent, std::ostream& out);
std::string RecordedScenarioText(const Scenario& scenario, size_t messages_sent);

// A reporter that counts the messages delivered and writes the recorded scenario to
// `out` when the run finishes.
class ScenarioRecorder final : public Reporter {
 public:
  ScenarioRecorder(const Scenario& scenario, std::ostream& out) : scenario_(scenario), out_(out) {}
  void Emit(const Event& event) override;
  void Finish() override;

 private:
  const Scenario& scenario_;
  std::ostream& out_;
  std::atomic<size_t> messages_{0};
};

}  // namespace sim
