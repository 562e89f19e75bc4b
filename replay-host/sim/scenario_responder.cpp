#include "sim/scenario_responder.h"

namespace sim {

ScenarioResponder::ScenarioResponder(const Scenario& scenario) {
  for (const auto& [function, script] : scenario.services) {
    Answer answer;
    switch (script.kind) {
      case ServiceScript::Kind::kReply:
        answer.label = "reply";
        answer.reply = std::make_shared<const std::vector<char>>(script.reply);
        break;
      case ServiceScript::Kind::kReplyHex:
        // The same answer as an encoded reply: how the scenario wrote the bytes is not
        // how the back-end answered, so a recorded run (whose replies are all hex) reads
        // the same as the run it records.
        answer.label = "reply";
        answer.reply = std::make_shared<const std::vector<char>>(script.reply);
        break;
      case ServiceScript::Kind::kTransportError:
        answer.label = "error";
        answer.kind = Answer::Kind::kTransportError;
        answer.error_type = script.error_type;
        answer.error_code = script.error_code;
        break;
    }
    scripts_.emplace(function, Script{std::move(answer), script.latency, LatencyDraws(FunctionSeed(scenario.seed, function))});
  }
}

Answer ScenarioResponder::Respond(const RecordedRequest& request) {
  const auto it = scripts_.find(request.function);
  if (it != scripts_.end()) {
    Answer answer = it->second.answer;
    answer.latency = it->second.draws.Draw(it->second.latency);
    return answer;
  }
  Answer unknown;
  unknown.kind = Answer::Kind::kTransportError;
  unknown.error_type = -1;
  unknown.error_code = -1;
  unknown.label = "error";
  return unknown;
}

}  // namespace sim
