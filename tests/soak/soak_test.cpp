// The soak run: tens of thousands of seeded host messages through the plug-in as the
// host loads it (PluginLoader, the fake host's Environment, SimulatedBackend), against a back-end that fails
// in every way it can, in several sessions of InitPlugin ... Release. Each session is
// drained (every task done, every reply handled) before it is released and its books
// are checked (soak_ledger.h); the outcome counts of all sessions are printed at the end.
// A last, shorter session releases the plug-in in the middle of its traffic: nothing may
// reach the host after Release has returned, and the leftover work must still drain.
//
// REPLAY_SOAK_SEED     the seed (default 20240611); a failure prints the seed to rerun with
// REPLAY_SOAK_MESSAGES messages in all (default 20000)
// REPLAY_SOAK_PLUGIN   the plug-in library (default: the one built with this test)
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "fakehost/fake_host.h"
#include "host/plugin.h"
#include "host/zelkutil.h"
#include "pool_idle.h"
#include "sim/plugin_loader.h"
#include "sim/simulated_backend.h"
#include "soak_ledger.h"
#include "soak_traffic.h"
#include "zelkutil/testing.h"

namespace soak {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kDefaultSeed = 20240611;
constexpr uint64_t kDefaultMessages = 20000;
constexpr uint64_t kMessagesPerSession = 5000;
constexpr uint64_t kMessagesReleasedUnderLoad = 1500;
// How long the pool or the back-end may take to catch up before the run calls it a hang.
constexpr auto kDrainBound = 60s;

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return std::strtoull(value, nullptr, 0);
}

// A task on the worker pool that tells when it has run: since the pool takes tasks in
// order, everything submitted before it has started by then.
class Probe {
 public:
  explicit Probe(zelkutil::ThreadPool* pool) : state_(std::make_shared<State>()) {
    pool->Submit([state = state_] {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->ran = true;
      state->cv.notify_all();
    });
  }
  bool Wait(Clock::duration bound) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->cv.wait_for(lock, bound, [&] { return state_->ran; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool ran = false;
  };
  std::shared_ptr<State> state_;
};

struct SessionResult {
  size_t faults = 0;
  std::vector<std::string> fault_texts;
};

SessionResult RunSession(const sim::PluginLoader& loader, uint64_t seed, unsigned session, uint64_t messages,
                         bool release_under_load, Rng& rng, Outcomes& totals) {
  SessionResult result;
  Ledger ledger(MixSeed(seed, 1000 + session), std::this_thread::get_id());

  sim::SimulatedBackend::Options options;
  options.threads = 4;
  options.keep_requests = false;
  auto backend = std::make_unique<sim::SimulatedBackend>(ledger, &ledger, options);

  fakehost::HostConfig config;
  config.record = false;  // the ledger sees everything through the sinks
  auto host = std::make_unique<fakehost::Environment>(config, backend.get());
  host->login_proxy.SetPresenterUid(1000);
  Zelk::UserIdentity identity;
  identity.uid = 1000;
  identity.text1 = "soak";
  host->login_proxy.SetIdentity(identity);
  host->notify_mgr.SetSink([&ledger](const fakehost::FakeNotifyMgr::Notification& n) {
    ledger.OnNotify(n.id, n.text, n.has_callback);
  });
  host->logger.SetSink([&ledger](const fakehost::LogLine& line) { ledger.OnLog(line); });

  zelkutil::ThreadPool* pool = zelkutil::LoadThreadPool(0xFFFFFFFF);
  if (pool == nullptr) {
    ledger.Fault("no worker pool");
    result.faults = ledger.FaultCount();
    result.fault_texts = ledger.Faults();
    return result;
  }

  Zelk::IPlugin* plugin = loader.Create();
  if (plugin == nullptr || !plugin->InitPlugin(&host->host)) {
    ledger.Fault("the plug-in did not start");
    result.faults = ledger.FaultCount();
    result.fault_texts = ledger.Faults();
    return result;
  }
  if (host->notify_mgr.SubscriptionCount() != std::size(replay::catalogue::kHostMessages)) {
    ledger.Fault("the plug-in did not subscribe to every row of the catalogue");
  }
  auto* direct = dynamic_cast<Zelk::IMessageHandler*>(plugin);

  std::deque<Probe> probes;
  bool stalled = false;
  uint64_t burst_left = 0;
  // A fault of the run itself must still let the session drain before the host goes.
  try {
  for (uint64_t index = 0; index < messages && !stalled; ++index) {
    const HostMessage m = NextMessage(rng);
    ledger.Sent(index, m);
    Zelk::IMessageHandler* handler = host->notify_mgr.HandlerFor(m.id);
    if (handler == nullptr) handler = direct;  // an id the plug-in did not subscribe to

    std::vector<char> buffer = m.data;
    buffer.push_back('\0');
    Zelk::ReplyCallback callback;
    if (m.with_callback) {
      const int32_t id = m.id;
      callback = [&ledger, index, id](const char* text, uint32_t length) { ledger.OnReply(index, id, text, length); };
    }
    bool returned = false;
    Ledger::Raised raised = Ledger::Raised::kNothing;
    std::string what;
    try {
      returned = handler->OnMessage(m.id, m.null_data ? nullptr : buffer.data(), m.length, std::move(callback));
    } catch (const nlohmann::json::parse_error& e) {
      raised = Ledger::Raised::kParseError;
      what = e.what();
    } catch (const nlohmann::json::type_error& e) {
      raised = Ledger::Raised::kTypeError;
      what = e.what();
    } catch (const nlohmann::json::exception& e) {
      raised = Ledger::Raised::kOtherJsonError;
      what = e.what();
    } catch (const std::exception& e) {
      raised = Ledger::Raised::kForeign;
      what = e.what();
    } catch (...) {
      raised = Ledger::Raised::kForeign;
      what = "not a std::exception";
    }
    ledger.Delivered(index, returned, raised, what);

    // Bursts of messages, never far ahead of the pool, so that barrage-soaring payloads
    // land between the merges of running tasks instead of all before them. A session
    // released under load is not paced, so that Release meets a long queue.
    if (burst_left > 0) {
      --burst_left;
    } else if (!release_under_load) {
      burst_left = static_cast<uint64_t>(rng.Range(1, 48));
      probes.emplace_back(pool);
      if (probes.size() > 2) {
        stalled = !probes.front().Wait(kDrainBound);
        probes.pop_front();
      }
    }
    if (index % 512 == 511) host->logger.Clear();  // the books keep what matters
  }
  } catch (const std::exception& e) {
    ledger.Fault(std::string("the run itself raised: ") + e.what());
  }
  if (stalled) ledger.Fault("the worker pool stopped taking tasks");

  if (release_under_load) {
    totals["release under load: back-end requests outstanding at Release"] += backend->Outstanding();
    plugin->Release();
    ledger.Released();
  }
  // Drained: no task left, then no reply handler left.
  if (!testsupport::WaitForPoolIdle(std::chrono::duration_cast<std::chrono::milliseconds>(kDrainBound))) {
    ledger.Fault("the worker pool did not drain: a task waits for ever");
  }
  if (!backend->WaitIdle(std::chrono::duration_cast<std::chrono::milliseconds>(kDrainBound))) {
    ledger.Fault("the back-end has requests whose reply handler never returned");
  }
  if (!release_under_load) plugin->Release();
  if (host->notify_mgr.SubscriptionCount() != 0) ledger.Fault("subscriptions left after Release");
  if (!host->login_proxy.AllReleasedOnce()) ledger.Fault("an identity record was not handed back exactly once");

  if (release_under_load) {
    totals["release under load: messages"] += messages;
  } else {
    ledger.Settle(totals);
  }
  totals["back-end requests in all"] += backend->Received();
  host.reset();
  backend.reset();
  result.faults = ledger.FaultCount();
  result.fault_texts = ledger.Faults();
  return result;
}

TEST(Soak, SeededHostMessagesAgainstAFailingBackEndAreAllAccountedFor) {
  const uint64_t seed = EnvNumber("REPLAY_SOAK_SEED", kDefaultSeed);
  const uint64_t messages = EnvNumber("REPLAY_SOAK_MESSAGES", kDefaultMessages);
  const char* plugin_path = std::getenv("REPLAY_SOAK_PLUGIN");
  const sim::PluginLoader loader(plugin_path != nullptr && *plugin_path != '\0' ? plugin_path : REPLAY_SOAK_PLUGIN);
  std::printf("soak: seed %llu, %llu messages, plug-in %s\n", static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(messages), loader.path().c_str());

  const Clock::time_point started = Clock::now();
  Rng rng(MixSeed(seed, 0));
  Outcomes totals;
  size_t faults = 0;
  unsigned session = 0;
  for (uint64_t done = 0; done < messages; ++session) {
    const uint64_t n = std::min(kMessagesPerSession, messages - done);
    const SessionResult r = RunSession(loader, seed, session, n, false, rng, totals);
    for (const std::string& text : r.fault_texts) ADD_FAILURE() << "session " << session << ": " << text;
    if (r.faults > r.fault_texts.size()) {
      ADD_FAILURE() << "session " << session << ": " << r.faults - r.fault_texts.size() << " more faults";
    }
    faults += r.faults;
    done += n;
  }
  {
    const SessionResult r = RunSession(loader, seed, session, kMessagesReleasedUnderLoad, true, rng, totals);
    for (const std::string& text : r.fault_texts) ADD_FAILURE() << "released under load: " << text;
    faults += r.faults;
    ++session;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

  std::printf("soak: %u sessions, %.1f s\n", session, seconds);
  for (const auto& [name, count] : totals) {
    std::printf("soak: %-96s %llu\n", name.c_str(), static_cast<unsigned long long>(count));
  }
  EXPECT_EQ(faults, 0u) << "rerun with REPLAY_SOAK_SEED=" << seed << " REPLAY_SOAK_MESSAGES=" << messages;
}

}  // namespace
}  // namespace soak
