// The Responder that answers every request as the scenario says: the reply bytes of its
// function (encoded once, when the scenario was read), or its transport error, after its
// latency (fixed, or drawn for each request from its function's seeded generator). The
// answer depends only on the function, never on the request's fields.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/load_model.h"
#include "sim/scenario.h"
#include "sim/simulated_backend.h"

namespace sim {

class ScenarioResponder final : public Responder {
 public:
  explicit ScenarioResponder(const Scenario& scenario);
  // A request for a function the scenario does not know (none of the four) gets the
  // transport error -1/-1, so that its handler still runs once.
  Answer Respond(const RecordedRequest& request) override;

 private:
  struct Script {
    Answer answer;
    LatencyModel latency;
    LatencyDraws draws;
  };
  std::map<std::string, Script> scripts_;
};

}  // namespace sim
