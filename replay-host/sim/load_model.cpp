/*
 * Turns the scenario's JSON for latencies, repeats and seeds into checked plain structs, then uses
 * those structs to draw latencies and to estimate how long a run may take. The parsers carry a
 * JSON pointer along with the value, so an error names the exact spot that is wrong, and they
 * enforce the ranges the later arithmetic relies on. FunctionSeed mixes a run's seed with a
 * function name, and LatencyDraws turns its engine's output into durations, so the number and
 * order of draws determine the sequence. DefaultTimeout draws nothing: it works from the models'
 * mean and long values.
 */
#include "sim/load_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "catalogue.h"
#include "sim/scenario.h"
#include "sim/scenario_error.h"

namespace sim {

namespace {

using nlohmann::json;

// The largest unsigned 32-bit value. It bounds parsed times, log-normal estimates and draws alike,
// and even in microseconds (about 4.3e12) it fits easily in an int64_t.
constexpr double kMaxMs = 4294967295.0;
constexpr double kPi = 3.14159265358979323846;

// The replace handler matters because dump throws on invalid UTF-8 by default, which would hide
// the scenario error being built.
std::string Listed(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Only the keys of `known` may appear in the object at `pointer`.
void KnownKeys(const json& value, const std::string& pointer, std::initializer_list<const char*> known) {
  for (const auto& item : value.items()) {
    if (std::none_of(known.begin(), known.end(), [&](const char* k) { return item.key() == k; })) {
      std::string names;
      for (const char* k : known) names += (names.empty() ? "" : ", ") + std::string(k);
      // The pointer is extended with the unknown key, so the error marks that key and not the
      // object around it.
      throw ScenarioError(PointerChild(pointer, item.key()),
                          "unknown key \"" + item.key() + "\"; expected one of: " + names);
    }
  }
}

// Milliseconds: a number in [0, 4294967295].
double Milliseconds(const json& value, const std::string& pointer) {
  const char* const what = "a number of milliseconds from 0 to 4294967295";
  if (!value.is_number()) Expected(pointer, what, value);
  const double ms = value.get<double>();
  // Written as a negated range test so that NaN, for which both comparisons are false, is rejected
  // too.
  if (!(ms >= 0 && ms <= kMaxMs)) {
    throw ScenarioError(pointer, std::string("expected ") + what + ", got " + Listed(value) + ", which is out of range");
  }
  return ms;
}

// An integer of at least `low`, in the signed 64-bit range.
uint64_t Count(const json& value, const std::string& pointer, uint64_t low, const std::string& what) {
  const std::string wanted = what + " (an integer of at least " + std::to_string(low) + ")";
  // The JSON parser stores an integer too big for 64 bits as a double. Such a value, say
  // 99999999999999999999, is reported here as out of range; smaller floats such as 2.5 go on to
  // the wrong-type error below.
  if (value.is_number_float() && std::isfinite(value.get<double>()) &&
      value.get<double>() == std::floor(value.get<double>()) && value.get<double>() >= 9.2e18) {
    throw ScenarioError(pointer, "expected " + wanted + ", got " + Listed(value) + ", which is out of range");
  }
  if (!value.is_number_integer()) Expected(pointer, wanted, value);
  const bool fits = value.is_number_unsigned() ? value.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)
                                               : value.get<int64_t>() >= 0;
  // The order matters: a negative value makes fits false and ends the test before the cast could
  // turn it into a huge unsigned number that passes the check against low.
  if (!fits || (value.is_number_unsigned() ? value.get<uint64_t>() : static_cast<uint64_t>(value.get<int64_t>())) < low) {
    throw ScenarioError(pointer, "expected " + wanted + ", got " + Listed(value) + ", which is out of range");
  }
  return value.is_number_unsigned() ? value.get<uint64_t>() : static_cast<uint64_t>(value.get<int64_t>());
}

}  // namespace

// The log-normal mean lies above the median by exp(sigma^2 / 2): median 100 and sigma 1 give about
// 165 ms. At sigma 20 that factor is exp(200), hence the cap.
double LatencyModel::MeanMs() const {
  switch (kind) {
    case Kind::kFixed: return fixed_ms;
    case Kind::kUniform: return (low_ms + high_ms) / 2;
    case Kind::kLogNormal: return std::min(kMaxMs, median_ms * std::exp(sigma * sigma / 2));
  }
  return fixed_ms;
}

// A high but plausible latency, used for the timeout. For the log-normal it is the point three
// sigmas up, which about one draw in 740 exceeds: median 100 and sigma 0.5 give about 448 ms.
double LatencyModel::LongMs() const {
  switch (kind) {
    case Kind::kFixed: return fixed_ms;
    case Kind::kUniform: return high_ms;
    case Kind::kLogNormal: return std::min(kMaxMs, median_ms * std::exp(3 * sigma));
  }
  return fixed_ms;
}

LatencyModel ParseLatencyModel(const json& value, const std::string& pointer) {
  LatencyModel model;
  if (value.is_number_integer()) {
    // The plain number keeps its old meaning and range.
    const bool fits = value.is_number_unsigned() ? value.get<uint64_t>() <= 4294967295u
                                                 : value.get<int64_t>() >= 0 && value.get<int64_t>() <= 4294967295;
    if (!fits) {
      throw ScenarioError(pointer, "expected an unsigned 32-bit integer, got " + Listed(value) + ", which is out of range");
    }
    // Kind is not set on this path, so it relies on a default LatencyModel being kFixed.
    model.fixed_ms = value.is_number_unsigned() ? static_cast<double>(value.get<uint64_t>())
                                                : static_cast<double>(value.get<int64_t>());
    return model;
  }
  const char* const what =
      "an unsigned 32-bit integer or an object with one of \"fixed\", \"uniform\" and \"lognormal\"";
  // Catches integers too big for 64 bits, which the parser hands over as whole doubles; a
  // fractional number falls through to the type error.
  if (value.is_number_float() && std::isfinite(value.get<double>()) &&
      value.get<double>() == std::floor(value.get<double>())) {
    throw ScenarioError(pointer, std::string("expected ") + what + ", got " + Listed(value) + ", which is out of range");
  }
  if (!value.is_object()) Expected(pointer, what, value);
  KnownKeys(value, pointer, {"fixed", "uniform", "lognormal"});
  // Unknown keys are already rejected, so a size of 1 means exactly one of the three shapes. The
  // last branch below can therefore read "lognormal" without looking for it.
  if (value.size() != 1) {
    throw ScenarioError(pointer, std::string("expected ") + what + ", got an object with " +
                                     std::to_string(value.size()) + " of them");
  }
  if (value.contains("fixed")) {
    model.kind = LatencyModel::Kind::kFixed;
    model.fixed_ms = Milliseconds(value.at("fixed"), PointerChild(pointer, "fixed"));
  } else if (value.contains("uniform")) {
    const json& range = value.at("uniform");
    const std::string at = PointerChild(pointer, "uniform");
    if (!range.is_array() || range.size() != 2) {
      if (range.is_array()) {
        throw ScenarioError(at, "expected two numbers [A, B] of milliseconds, got an array of " +
                                    std::to_string(range.size()));
      }
      Expected(at, "two numbers [A, B] of milliseconds", range);
    }
    model.kind = LatencyModel::Kind::kUniform;
    model.low_ms = Milliseconds(range[0], PointerChild(at, size_t{0}));
    model.high_ms = Milliseconds(range[1], PointerChild(at, size_t{1}));
    // Equal ends are allowed and make each draw return that one value.
    if (model.low_ms > model.high_ms) {
      throw ScenarioError(at, "expected [A, B] with A <= B, got " + Listed(range));
    }
  } else {
    const json& shape = value.at("lognormal");
    const std::string at = PointerChild(pointer, "lognormal");
    if (!shape.is_object()) Expected(at, "an object {\"median\": M, \"sigma\": S}", shape);
    KnownKeys(shape, at, {"median", "sigma"});
    // Both keys are checked before either is read, so a missing one is reported by name at the
    // enclosing object.
    for (const char* key : {"median", "sigma"}) {
      if (!shape.contains(key)) throw ScenarioError(at, std::string("expected the key \"") + key + "\" as well");
    }
    model.kind = LatencyModel::Kind::kLogNormal;
    model.median_ms = Milliseconds(shape.at("median"), PointerChild(at, "median"));
    const json& sigma = shape.at("sigma");
    const std::string sigma_at = PointerChild(at, "sigma");
    if (!sigma.is_number()) Expected(sigma_at, "a number of at least 0", sigma);
    model.sigma = sigma.get<double>();
    // Beyond 20 the draws are 0 or the top of the range: nothing is left to spread.
    if (!(model.sigma >= 0 && model.sigma <= 20)) {
      throw ScenarioError(sigma_at, "expected a number from 0 to 20, got " + Listed(sigma) + ", which is out of range");
    }
  }
  return model;
}

// Keys that are absent leave the plan's defaults in place. Rate and in_flight must be above zero
// when given, which lets DefaultTimeout take a value above zero as "set".
RepeatPlan ParseRepeat(const json& value, const std::string& pointer) {
  if (!value.is_object()) Expected(pointer, "an object {\"count\": N} with at most one of \"rate\" and \"in_flight\"", value);
  KnownKeys(value, pointer, {"count", "rate", "in_flight"});
  if (!value.contains("count")) throw ScenarioError(pointer, "expected the key \"count\": how many times to send it");
  if (value.contains("rate") && value.contains("in_flight")) {
    throw ScenarioError(PointerChild(pointer, "in_flight"), "expected at most one of \"rate\" and \"in_flight\", not both");
  }
  RepeatPlan plan;
  plan.count = Count(value.at("count"), PointerChild(pointer, "count"), 1, "a count");
  if (value.contains("rate")) {
    const json& rate = value.at("rate");
    const std::string at = PointerChild(pointer, "rate");
    if (!rate.is_number()) Expected(at, "a number of messages per second, above 0", rate);
    plan.rate = rate.get<double>();
    if (!(plan.rate > 0) || !std::isfinite(plan.rate)) {
      throw ScenarioError(at, "expected a number of messages per second, above 0, got " + Listed(rate) +
                                  ", which is out of range");
    }
  }
  if (value.contains("in_flight")) {
    plan.in_flight = Count(value.at("in_flight"), PointerChild(pointer, "in_flight"), 1, "a number of requests");
  }
  return plan;
}

uint64_t ParseSeed(const json& value, const std::string& pointer) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // A negative seed wraps modulo 2^64, so -1 becomes 18446744073709551615. The unsigned test has
  // to come first because is_number_integer is true for unsigned values as well.
  if (value.is_number_integer()) return static_cast<uint64_t>(value.get<int64_t>());
  if (value.is_number_float() && std::isfinite(value.get<double>()) &&
      value.get<double>() == std::floor(value.get<double>())) {
    throw ScenarioError(pointer, "expected an integer, got " + Listed(value) + ", which is out of range");
  }
  // Expected must not return, since no value is returned after it.
  Expected(pointer, "an integer", value);
}

uint64_t FunctionSeed(uint64_t seed, const std::string& function) {
  // FNV-1a of the name, then one splitmix64 step: nearby seeds and names that share a
  // prefix still give unrelated generators.
  uint64_t name = 14695981039346656037u;
  // The cast keeps bytes above 127 from being sign-extended where char is signed, which would make
  // the seed differ between platforms.
  for (char c : function) name = (name ^ static_cast<unsigned char>(c)) * 1099511628211u;
  // The steps from here on are reversible, so for one name two different seeds cannot give the
  // same result.
  uint64_t z = seed ^ name;
  z += 0x9E3779B97F4A7C15u;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// Needs an engine that yields 64 random bits. The largest result is 1 - 2^-53, so 1 itself cannot
// occur; Draw depends on that for its logarithm.
double LatencyDraws::Uniform01() {
  // The top 53 bits: every double of [0, 1) on that grid equally likely, on every platform.
  return static_cast<double>(engine_() >> 11) * (1.0 / 9007199254740992.0);
}

// A fixed model takes no number from the engine, a uniform one takes one and a log-normal takes
// two. Changing that would shift every later draw from the same engine and so change what a given
// seed produces.
std::chrono::microseconds LatencyDraws::Draw(const LatencyModel& model) {
  double ms = model.fixed_ms;
  switch (model.kind) {
    case LatencyModel::Kind::kFixed:
      break;
    case LatencyModel::Kind::kUniform:
      ms = model.low_ms + (model.high_ms - model.low_ms) * Uniform01();
      break;
    case LatencyModel::Kind::kLogNormal: {
      // Box-Muller; 1 - u keeps the logarithm away from 0.
      const double u = 1.0 - Uniform01();
      // Drawn in a statement of its own so that u takes the earlier number; within one expression
      // the order of the two calls would be unspecified.
      const double v = Uniform01();
      const double normal = std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * v);
      ms = model.median_ms * std::exp(model.sigma * normal);
      break;
    }
  }
  // The log-normal has no upper end: median 1000, sigma 20 and a normal value of 1 give about
  // 4.9e11 ms, cut here to the maximum. Clamping before the conversion keeps llround within its
  // range.
  ms = std::clamp(ms, 0.0, kMaxMs);
  return std::chrono::microseconds(static_cast<int64_t>(std::llround(ms * 1000.0)));
}

// An unknown message gives an empty list. The pointers are the catalogue's own, not copies, and
// keep the order of the row's calls.
std::vector<const char*> FunctionsCalledBy(int64_t message) {
  std::vector<const char*> functions;
  if (const replay::catalogue::HostMessage* row = replay::catalogue::FindHostMessage(message)) {
    for (const replay::catalogue::ServiceFunction* call : row->calls) functions.push_back(call->function);
  }
  return functions;
}

// Adds up a generous estimate: a base of 10 seconds, the waits, the paced sending, the back-end
// time shared among workers, and an allowance for one slow message at the end.
std::chrono::milliseconds DefaultTimeout(const Scenario& scenario, unsigned workers) {
  double ms = 10000;
  double longest = 0;
  // Takes in every scripted service, whether or not a step calls it.
  for (const auto& [function, script] : scenario.services) longest = std::max(longest, script.latency.LongMs());
  const auto mean_of = [&](const char* function) {
    const auto it = scenario.services.find(function);
    // A function the scenario does not script is counted at 10 ms.
    return it != scenario.services.end() ? it->second.latency.MeanMs() : 10.0;
  };
  scenario.steps.ForEach([&](size_t, const ScenarioStep& step) {
    if (step.kind == ScenarioStep::Kind::kWait) {
      ms += step.wait_ms;
      return true;
    }
    const double count = static_cast<double>(step.repeat.count);
    // N messages have N - 1 gaps between them: 101 messages at 10 per second add 10000 ms.
    if (step.repeat.rate > 0) ms += (count - 1) * 1000.0 / step.repeat.rate;
    double latency = 0;
    for (const char* function : FunctionsCalledBy(step.id)) latency += mean_of(function);
    // At least one worker is assumed, which also avoids dividing by zero below. An in_flight limit
    // below the worker count narrows the spread further.
    double spread = std::max(1u, workers);
    if (step.repeat.in_flight > 0) spread = std::min(spread, static_cast<double>(step.repeat.in_flight));
    // One millisecond per message plus twice its expected back-end time. With 100 messages, 50 ms
    // of latency and a spread of 4 this is 100 + 2 * 100 * 50 / 4 = 2600 ms; an in_flight of 2
    // raises it to 5100 ms.
    ms += count + 2 * count * latency / spread;
    return true;
  });
  // A message calls up to four functions one after the other.
  ms += 4 * longest;
  // Beyond the bound --timeout-ms takes.
  ms = std::min(ms, 86400000.0);
  return std::chrono::milliseconds(static_cast<int64_t>(std::ceil(ms)));
}

}  // namespace sim
