#include "sim/scenario_recorder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/jce_reader.h"
#include "protocol/live_expand_info.h"
#include "sim/hex_text.h"
#include "sim/service_catalog.h"

namespace sim {

namespace {

using Json = nlohmann::ordered_json;

std::string CompactHex(const std::vector<char>& bytes) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Whole milliseconds as integers, so that a scenario's "latency_ms": 20 records as itself.
Json Milliseconds(double ms) {
  if (ms == std::floor(ms) && ms >= 0 && ms <= 4294967295.0) return Json(static_cast<uint64_t>(ms));
  return Json(ms);
}

// The latency as the scenario gave it: a fixed one is what every reply of the function
// waited; a distribution is written whole, since its draws (with the run's seed) are
// what each reply waited, and nothing else in a scenario says so.
Json Latency(const LatencyModel& latency) {
  switch (latency.kind) {
    case LatencyModel::Kind::kFixed:
      if (latency.fixed_ms == std::floor(latency.fixed_ms)) return Milliseconds(latency.fixed_ms);
      return Json{{"fixed", latency.fixed_ms}};
    case LatencyModel::Kind::kUniform:
      return Json{{"uniform", Json::array({Milliseconds(latency.low_ms), Milliseconds(latency.high_ms)})}};
    case LatencyModel::Kind::kLogNormal:
      return Json{{"lognormal", Json{{"median", Milliseconds(latency.median_ms)}, {"sigma", latency.sigma}}}};
  }
  return Milliseconds(latency.fixed_ms);
}

Json Service(const ServiceScript& script) {
  Json out;
  out["latency_ms"] = Latency(script.latency);
  if (script.kind == ServiceScript::Kind::kTransportError) {
    out["error_type"] = script.error_type;
    out["error_code"] = script.error_code;
  } else {
    out["reply_hex"] = CompactHex(script.reply);
  }
  return out;
}

// A push's moments as they were encoded (the scenario wrote them, so they read back).
Json Moments(const std::vector<char>& data) {
  ZELK::LiveExpandInfo payload;
  taf::JceReader reader(data.data(), data.size());
  payload.readFrom(reader);
  Json out = Json::array();
  for (const ZELK::BarrageSoaringItem& item : payload.barrageSoaringList) {
    out.push_back(Json{{"type", item.type}, {"timeStamp", item.timeStamp}});
  }
  return out;
}

// `sends`: how many times the entry was delivered (of its repeat count).
Json Message(const ScenarioStep& step, uint64_t sends) {
  Json out;
  if (step.kind == ScenarioStep::Kind::kWait) {
    out["wait_ms"] = step.wait_ms;
    return out;
  }
  out["id"] = step.id;
  if (step.null_data) {
    out["text"] = nullptr;
  } else if (step.barrage_soaring) {
    out["barrage_soaring"] = Moments(step.data);
  } else if (step.is_text) {
    out["text"] = std::string(step.data.begin(), step.data.end());
  } else {
    out["hex"] = CompactHex(step.data);
  }
  if (!step.with_callback) out["callback"] = false;
  // Kept as a repeat, pacing and all: written out one by one, the sends would lose their
  // spacing ("rate") and their bound on waiting requests ("in_flight"), and with them the
  // order the back-end sees its requests in.
  if (sends > 1 || step.repeat.rate > 0 || step.repeat.in_flight > 0) {
    Json& repeat = out["repeat"] = Json{{"count", sends}};
    if (step.repeat.rate > 0) repeat["rate"] = step.repeat.rate;
    if (step.repeat.in_flight > 0) repeat["in_flight"] = step.repeat.in_flight;
  }
  return out;
}

// An object's members as dump(2) writes them inside the object: "  \"key\": value" lines,
// without the braces.
std::string Members(const Json& object) {
  const std::string text = object.dump(2);
  return text.substr(2, text.size() - 4);
}

// `value` as dump(2) writes it two levels down, as an element of a top-level key's array.
void WriteElement(std::ostream& out, const Json& value) {
  const std::string text = value.dump(2);
  out << "    ";
  for (char c : text) {
    out << c;
    if (c == '\n') out << "    ";  // dump escapes a line break inside a string
  }
}

}  // namespace

void WriteRecordedScenario(const Scenario& scenario, size_t messages_sent, std::ostream& stream) {
  Json out;
  out["description"] = scenario.description;
  out["now"] = scenario.now;
  Json presenter;
  presenter["uid"] = scenario.presenter_uid;
  if (scenario.identity) {
    const Zelk::UserIdentity& id = *scenario.identity;
    presenter["identity"] = Json{{"uid", id.uid},     {"text1", id.text1},   {"text2", id.text2}, {"text3", id.text3},
                                 {"text4", id.text4}, {"number", id.number}, {"text6", id.text6}};
  } else {
    presenter["identity"] = nullptr;
  }
  out["presenter"] = presenter;
  const HostComponents& c = scenario.components;
  out["components"] = Json{{"notify_mgr", c.notify_mgr}, {"logger", c.logger}, {"live_core", c.live_core},
                           {"signal", c.signal},         {"login_proxy", c.login_proxy}};
  Json services = Json::object();
  for (const ServiceFunction& f : ServiceFunctions()) {
    const auto it = scenario.services.find(f.function);
    if (it != scenario.services.end()) services[f.function] = Service(it->second);
  }
  out["services"] = services;
  // The messages are written one at a time, as the steps are read, in the place and form
  // the whole document's dump(2) gives them.
  stream << "{\n" << Members(out) << ",\n  \"messages\": ";
  // The steps up to the last message delivered; the pauses after it only when every
  // message was delivered (a run cut short stopped before them).
  const uint64_t total = scenario.steps.messages();
  size_t sent = 0;
  size_t written = 0;
  scenario.steps.ForEach([&](size_t, const ScenarioStep& step) {
    uint64_t sends = 0;
    if (step.kind == ScenarioStep::Kind::kMessage) {
      if (sent == messages_sent) return false;
      sends = std::min<uint64_t>(step.repeat.count, messages_sent - sent);
      sent += sends;
    } else if (sent == messages_sent && messages_sent < total) {
      return false;
    }
    stream << (written++ == 0 ? "[\n" : ",\n");
    WriteElement(stream, Message(step, sends));
    return true;
  });
  stream << (written == 0 ? "[]" : "\n  ]");
  Json tail;
  tail["release"] = scenario.release == ReleaseMode::kImmediately ? "immediately" : "when_quiet";
  if (!scenario.expected_errors.empty()) {
    Json& expected = tail["expected_errors"] = Json::array();
    for (const ExpectedError& line : scenario.expected_errors) expected.push_back({{"text", line.text}, {"why", line.why}});
  }
  // The seed only where a latency is drawn: it gives the same draws again.
  const bool draws = std::any_of(scenario.services.begin(), scenario.services.end(), [](const auto& service) {
    return service.second.latency.kind != LatencyModel::Kind::kFixed;
  });
  if (draws) tail["seed"] = scenario.seed;
  stream << ",\n" << Members(tail) << "\n}\n";
}

std::string RecordedScenarioText(const Scenario& scenario, size_t messages_sent) {
  std::ostringstream out;
  WriteRecordedScenario(scenario, messages_sent, out);
  return out.str();
}

void ScenarioRecorder::Emit(const Event& event) {
  if (event.value("event", "") == "message") messages_.fetch_add(1);
}

void ScenarioRecorder::Finish() {
  WriteRecordedScenario(scenario_, messages_.load(), out_);
  out_.flush();
}

}  // namespace sim
