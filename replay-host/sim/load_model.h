// The load a scenario can put on a run: a message entry sent many times, a back-end
// function whose latency is drawn from a distribution, and the time limit a run of that
// much gets by default.
//
//   "repeat": {"count": N}                 the entry is sent N times (N >= 1), one after
//   "repeat": {"count": N, "rate": R}      the other; or R a second (R > 0), the sends
//                                          1/R s apart; or keeping at most K of the
//   "repeat": {"count": N, "in_flight": K} entry's requests unanswered (K >= 1): the next
//                                          send waits until fewer are, or until nothing
//                                          can answer them any more (the run is idle)
//   "latency_ms": 20                       fixed (an unsigned 32-bit integer, as before)
//   "latency_ms": {"fixed": 20.5}          fixed, in milliseconds (fractions allowed)
//   "latency_ms": {"uniform": [5, 50]}     uniform between A and B (A <= B)
//   "latency_ms": {"lognormal": {"median": 20, "sigma": 0.5}}
//                                          log-normal: the logarithm normal around ln M
//                                          with deviation S (S >= 0)
//
// Milliseconds lie in [0, 4294967295]; a draw beyond that is cut to it. Each function
// draws from a generator of its own (the 64-bit Mersenne twister, the same numbers on
// every platform) seeded by the scenario's top-level "seed" (an integer, default 1) and
// the function's name, one draw per request of that function in the order its requests
// arrive; a fixed latency draws nothing. One generator per function, not one for the
// run: with several requests in flight the functions' requests reach the back-end
// interleaved in an order of the threads' making, and each function's latencies are
// still the same ones, so that a recorded run plays back the same answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

struct Scenario;

struct LatencyModel {
  enum class Kind { kFixed, kUniform, kLogNormal };
  Kind kind = Kind::kFixed;
  double fixed_ms = 10;  // kFixed
  double low_ms = 0;     // kUniform
  double high_ms = 0;
  double median_ms = 0;  // kLogNormal
  double sigma = 0;

  // The mean of the distribution, and a latency that few requests exceed (fixed: itself;
  // uniform: the top; log-normal: three deviations above the median), in milliseconds.
  double MeanMs() const;
  double LongMs() const;
};

// "latency_ms" as above; raises ScenarioError at `pointer`.
LatencyModel ParseLatencyModel(const nlohmann::json& value, const std::string& pointer);

struct RepeatPlan {
  uint64_t count = 1;
  double rate = 0;         // sends per second; 0: back to back
  uint64_t in_flight = 0;  // unanswered requests of the entry at most; 0: no limit
};

// "repeat" as above; raises ScenarioError at `pointer`.
RepeatPlan ParseRepeat(const nlohmann::json& value, const std::string& pointer);

// The scenario's "seed"; raises ScenarioError at `pointer`.
uint64_t ParseSeed(const nlohmann::json& value, const std::string& pointer);

// The seed of one function's draws: the scenario's `seed` mixed with the function's name.
uint64_t FunctionSeed(uint64_t seed, const std::string& function);

// The seeded draws of one function. Not thread-safe: the back-end asks one request at a
// time.
class LatencyDraws {
 public:
  explicit LatencyDraws(uint64_t seed) : engine_(seed) {}
  std::chrono::microseconds Draw(const LatencyModel& model);

 private:
  double Uniform01();  // [0, 1)
  std::mt19937_64 engine_;
};

// The back-end functions a host message makes the plug-in call, in the order it calls
// them (38 and 39 one after the other); none for the others.
std::vector<const char*> FunctionsCalledBy(int64_t message);

// The time limit of a run of `scenario` when none is given: ten seconds, plus its pauses
// and the spacing of its rated sends, plus a millisecond a message, plus the latency all
// its requests add up to (the mean of each function a message calls, for 38 and 39 all
// of theirs one after the other), spread over the pool's `workers` (or over an entry's
// in_flight, when fewer), twice over, plus four times the longest latency of its
// functions (a message calls at most four, one after the other). At most a day, the
// largest --timeout-ms.
std::chrono::milliseconds DefaultTimeout(const Scenario& scenario, unsigned workers);

}  // namespace sim
