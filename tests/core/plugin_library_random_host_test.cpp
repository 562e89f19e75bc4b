// The plug-in as the loader delivers it, driven by a randomised host that does what a
// host may and a few things a host should not, and checks what the host contract
// promises it all the same.
//
// What the host varies, each choice drawn from one seed:
// - managers: each session is a new manager from the factory of the library loaded with
//   the system's loader; it starts while the work of the one released before may still
//   be draining, and a repeated InitPlugin (from the message threads, between their
//   deliveries) gives a new set of components (logger, notification manager, live core,
//   login proxy, signal service), the old set deleted as soon as InitPlugin returns;
//   now and then a manager comes from a load of the library of its own, unloaded after
//   its Release, and now and then a second manager tries to start while one is started;
// - messages of every kind from up to three threads at once, now and then with
//   parameters the JSON library refuses (its exceptions are documented to reach the host);
// - replies inline inside SendRequest, from three signal threads of the host's own at
//   once, and from a second pool of the host's own (never from the utility library's
//   workers, which may all be waiting for replies); some lost, some with text that is
//   not UTF-8;
// - reply callbacks and notifications that block for a few milliseconds (never for
//   another answer of the plug-in), and that raise;
// - the utility library's pool queueing, running tasks inline, dropping them as it does
//   while it stops, or raising from Submit, and switching between these mid-session;
// - Release from outside at a random moment (while messages arrive, once they have all
//   been sent, once all work has drained) or from inside a host call chosen at random,
//   with the session's components torn down at once (all but those on the releasing
//   call's own stack, which go when that call returns);
// - host faults the plug-in must survive: a logger that raises (on a push's first line,
//   on a push's item lines, on "Released", on any line), host calls that raise, and a
//   signal service that calls a reply handler twice, against its own contract.
//
// What is checked: no exception leaves a call into the plug-in (the factory, InitPlugin,
// OnMessage, Release, a reply handler), apart from the JSON library's for the
// parameters sent bad on purpose; no host call and no reply callback after Release has
// returned; no reply callback twice; a new manager's InitPlugin returns true after
// Release, and false without looking at its host while another one is started; in a
// session with no fault and a Release after the work drained, every message 34, 35 and
// 37 with a callback is answered; and nothing hangs: every wait is bounded, and a run
// that does not end in its bound stops the process naming the seed.
// Under AddressSanitizer a call into a deleted component is reported as well.
//
//   REPLAY_LIBRARY_HOST_SEED  the seed (default: from the clock; printed either way)
//   REPLAY_LIBRARY_HOST_RUNS  the number of runs (default 300)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "hostport/hostport.h"
#include "plugin_fixture.h"

#ifndef PLUGIN_LIBRARY_PATH
#error "PLUGIN_LIBRARY_PATH must name the plug-in library"
#endif

namespace coretest {
namespace {

using Clock = std::chrono::steady_clock;
using Factory = Zelk::IPlugin* (*)();

// Loaded once for the process and never unloaded, as the host keeps it.
Factory LoadFactory(std::string& error) {
  static const std::unique_ptr<hostport::Library> library = hostport::Library::Open(PLUGIN_LIBRARY_PATH, error);
  if (library == nullptr) return nullptr;
  return reinterpret_cast<Factory>(library->Symbol("CreatePluginReplayInstance", error));
}

// ---------------------------------------------------------------------------------
// What the run saw

uint64_t g_seed = 0;

// A hang cannot be cleaned up: threads of the plug-in and of the host are stuck. The
// run says what did not end, with its seed, and the process ends.
[[noreturn]] void Hang(const std::string& what) {
  std::printf("library host: seed %llu: %s (REPLAY_LIBRARY_HOST_SEED=%llu replays it)\n",
              static_cast<unsigned long long>(g_seed), what.c_str(), static_cast<unsigned long long>(g_seed));
  std::fflush(stdout);
  std::_Exit(1);
}

std::string Describe(const std::exception& e) {
  const char* type = dynamic_cast<const std::future_error*>(&e) != nullptr           ? "std::future_error"
                     : dynamic_cast<const nlohmann::json::exception*>(&e) != nullptr ? "nlohmann::json::exception"
                     : dynamic_cast<const std::runtime_error*>(&e) != nullptr        ? "std::runtime_error"
                                                                                     : "std::exception";
  return std::string(type) + " \"" + e.what() + "\"";
}

class Faults {
 public:
  void Add(std::string fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(std::move(fault));
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(faults_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> faults_;
};

struct Figures {
  std::atomic<uint64_t> managers{0}, refused_managers{0}, reloads{0}, messages{0}, answers{0}, notifications{0};
  std::atomic<uint64_t> releases_inside{0}, releases_outside{0}, repeated_inits{0};
  std::atomic<uint64_t> parameter_errors{0}, inline_messages{0}, raising_submit_messages{0}, dropped_messages{0};
  std::atomic<uint64_t> replies_inline{0}, replies_signal_threads{0}, replies_host_pool{0};
  std::atomic<uint64_t> lost_replies{0}, second_replies{0};
  std::atomic<uint64_t> logger_raises{0}, host_call_raises{0};
  std::atomic<uint64_t> checked_sessions{0};
  std::mutex mutex;
  std::map<std::string, uint64_t> inside_by_call;
};

// Decisions made on threads whose timing no seed fixes (how long a callback blocks,
// which reply route a request takes): seeded from the run's seed all the same.
std::atomic<uint64_t> g_thread_dice_seed{0};
uint64_t ThreadDice() {
  thread_local std::mt19937_64 dice(g_thread_dice_seed.fetch_add(0x9E3779B97F4A7C15ULL));
  return dice();
}
bool OneIn(uint64_t n) { return ThreadDice() % n == 0; }
void BlockFor(uint64_t max_ms) { std::this_thread::sleep_for(std::chrono::milliseconds(1 + ThreadDice() % max_ms)); }

// ---------------------------------------------------------------------------------
// The host's own threads that answer requests

struct World;

// One request the signal service still owes an answer, with the handler the plug-in gave.
struct OwedReply {
  World* world = nullptr;
  std::string where;  // "run R session S", for the faults
  std::string function;
  zelksignal::ResponseCallback handler;
  bool lost = false;
  bool bad_text = false;
  bool twice = false;   // the signal service's fault: the handler is called once more
  bool second = false;  // this is that second call
};

void Answer(OwedReply reply);

// Signal threads: each takes the next reply that is due and calls its handler, so
// several handlers run at once.
class SignalThreads {
 public:
  explicit SignalThreads(unsigned count) {
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { Loop(); });
  }
  ~SignalThreads() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  void Queue(OwedReply reply, Clock::duration latency) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      owed_.emplace(Clock::now() + latency, std::move(reply));
    }
    wake_.notify_one();
  }
  bool Idle() {
    std::lock_guard<std::mutex> lock(mutex_);
    return owed_.empty() && answering_ == 0;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (stop_) return;
      if (owed_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const auto first = owed_.begin();
      // A copy: another thread may take that reply while this one waits.
      const Clock::time_point due = first->first;
      if (due > Clock::now()) {
        wake_.wait_until(lock, due);
        continue;
      }
      OwedReply reply = std::move(first->second);
      owed_.erase(first);
      ++answering_;
      lock.unlock();
      Answer(std::move(reply));
      lock.lock();
      --answering_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<Clock::time_point, OwedReply> owed_;
  int answering_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// A second pool of the host's own, apart from the utility library's.
class HostPool {
 public:
  explicit HostPool(unsigned count) {
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { Loop(); });
  }
  ~HostPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  void Submit(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }
  bool Idle() {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_.empty() && running_ == 0;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      ++running_;
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
      --running_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  int running_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

struct World {
  Faults faults;
  Figures figures;
  // Replies the signal service has taken on and not finished (a second call included).
  std::atomic<int64_t> owed{0};
  SignalThreads signal{3};
  HostPool host_pool{2};
};

// A valid reply for each service function; the presenter has been live for a minute, so
// an aggregate goes on to its window requests. `bad_text` puts invalid UTF-8 into the
// recording's address.
std::vector<char> ReplyFor(const std::string& function, bool bad_text) {
  if (function == "getLivingInfo") {
    ZELK::GetLivingInfoRsp response;
    response.isLiving = 1;
    response.detail.presenterUid = 1000;
    response.detail.startTime = static_cast<int32_t>(std::time(nullptr)) - 60;
    response.detail.streamInfoList.resize(1);
    response.detail.streamInfoList[0].streamName = "s";
    return ReplyPacket(response);
  }
  if (function == "getAnchorTransRecordHls") {
    ZELKVIDEO::AnchorTransRecordHlsRsp response;
    response.replayUrl = bad_text ? "http://r/\xE0\xA0\x41\xFF" : "http://r/1";
    return ReplyPacket(response);
  }
  if (function == "getLiveBarrageThermodynamic") return ReplyPacket(TwoBucketCurve());
  return ReplyPacket(ZELKVIDEO::HighlightReplayRsp{});
}

void CallHandler(OwedReply& reply) {
  std::vector<char> bytes;
  zelksignal::ResponseContext context;
  if (reply.lost) {
    context.error_type = -1;
    context.error_code = -1;
  } else {
    bytes = ReplyFor(reply.function, reply.bad_text);
    context.reply_data = bytes.data();
    context.reply_size = static_cast<uint32_t>(bytes.size());
  }
  const std::string which = "the reply handler of " + reply.function + (reply.second ? " (called twice)" : "");
  try {
    reply.handler(context);
  } catch (const std::exception& e) {
    reply.world->faults.Add(reply.where + ": " + which + " raised " + Describe(e));
  } catch (...) {
    reply.world->faults.Add(reply.where + ": " + which + " raised an exception that is no std::exception");
  }
}

void Answer(OwedReply reply) {
  World* world = reply.world;
  CallHandler(reply);
  if (reply.twice) {
    ++world->figures.second_replies;
    reply.twice = false;
    reply.second = true;
    if (OneIn(2)) {
      CallHandler(reply);
    } else {
      world->signal.Queue(std::move(reply), std::chrono::milliseconds(ThreadDice() % 5));
      return;
    }
  }
  reply.handler = nullptr;
  --world->owed;
}

// ---------------------------------------------------------------------------------
// The host's components

// Components with a call on this thread's stack. A teardown on this thread (Release
// from inside a call) leaves them to the end of their calls; everything else goes at
// once. A plain array: the thread lists outlive nothing and need no destructor.
class Component;
constexpr int kMaxCallDepth = 16;
thread_local Component* t_calls[kMaxCallDepth];
thread_local int t_call_depth = 0;

class Component {
 public:
  virtual ~Component() = default;
  std::atomic<bool> doomed{false};
};

bool OnThisStack(const Component* component) {
  for (int i = 0; i < std::min(t_call_depth, kMaxCallDepth); ++i) {
    if (t_calls[i] == component) return true;
  }
  return false;
}

// Put at the top of every host call a component takes.
class CallScope {
 public:
  explicit CallScope(Component* component) : component_(component) {
    if (t_call_depth < kMaxCallDepth) t_calls[t_call_depth] = component;
    ++t_call_depth;
  }
  ~CallScope() {
    --t_call_depth;
    if (component_->doomed.load() && !OnThisStack(component_)) delete component_;
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  Component* component_;
};

enum class LoggerFault { kNone, kPushFirstLine, kPushItemLines, kReleased, kAnyLine };
enum class PoolWay { kQueue, kInline, kRaise, kStopping };
enum class ReleaseMoment { kWhileSending, kAfterSending, kAfterDrain };

// Where a Release from inside comes: the `occurrence`-th call named `call` whose text
// (a log line's format, a request's function, a message or notification id) is `text`,
// or any text when `text` is empty.
struct ReleasePoint {
  const char* call;
  const char* text;
  int occurrence;
};

const ReleasePoint kReleasePoints[] = {
    {"Log", "", 0},
    {"Log", " call", 0},
    {"Log", "receive barrage soaring item[type:%d][time_stamp:%llu]", 0},
    {"Log", "update barrage soaring item[type:%d][time_stamp:%llu]", 0},
    {"Log", "GetLivingInfoRsp success[is_living:%d][presenter_uid:%llu]", 0},
    {"Log", "notify living_info", 0},
    {"Log", "send all_replay_info", 0},
    {"GetSignal", "", 0},
    {"GetLoginProxy", "", 0},
    {"CreateUserId", "", 0},
    {"ReleaseUserId", "", 0},
    {"GetPresenterUid", "", 0},
    {"SendRequest", "", 0},
    {"Notify", "", 0},
    {"Callback", "", 0},
};

struct SessionPlan {
  PoolWay pool = PoolWay::kQueue;
  bool pool_switch = false;
  PoolWay switched = PoolWay::kQueue;
  int switch_after_ms = 0;
  int senders = 1;
  int per_sender = 4;
  bool double_replies = false;
  bool lost_replies = false;
  bool bad_text = false;
  bool raising_calls = false;
  bool raising_callbacks = false;
  bool blocking = false;
  bool bad_params = false;
  bool intruder = false;  // another manager tries to start while this one is
  bool reload = false;    // the factory from a load of its own, unloaded after Release
  std::vector<LoggerFault> logger_faults{LoggerFault::kNone};  // one per component set, in turn
  bool release_inside = false;
  ReleasePoint point{"", "", 0};
  ReleaseMoment moment = ReleaseMoment::kAfterSending;
  int release_after_ms = 0;
  std::vector<uint64_t> sender_seeds;

  // Whether every message 34, 35 and 37 with a callback must be answered once the work
  // has drained: nothing lost, raised or dropped on the way (the logger, which may raise
  // on any line, is the component sets' own matter).
  bool Clean() const {
    const auto runs = [](PoolWay way) { return way == PoolWay::kQueue || way == PoolWay::kInline; };
    if (!runs(pool) || (pool_switch && !runs(switched))) return false;
    return !lost_replies && !raising_calls && !raising_callbacks;
  }
};

SessionPlan MakePlan(std::mt19937_64& dice) {
  SessionPlan plan;
  const auto way = [&] {
    const uint64_t roll = dice() % 20;
    return roll < 11   ? PoolWay::kQueue
           : roll < 14 ? PoolWay::kInline
           : roll < 17 ? PoolWay::kRaise
                       : PoolWay::kStopping;
  };
  plan.pool = way();
  plan.pool_switch = dice() % 4 == 0;
  plan.switched = way();
  plan.switch_after_ms = static_cast<int>(dice() % 8);
  plan.senders = 1 + static_cast<int>(dice() % 3);
  plan.per_sender = 4 + static_cast<int>(dice() % 11);
  plan.double_replies = dice() % 4 == 0;
  plan.lost_replies = dice() % 5 == 0;
  plan.bad_text = dice() % 4 == 0;
  plan.raising_calls = dice() % 8 == 0;
  plan.raising_callbacks = dice() % 8 == 0;
  plan.blocking = dice() % 2 == 0;
  plan.bad_params = dice() % 6 == 0;
  plan.intruder = dice() % 6 == 0;
  plan.reload = dice() % 4 == 0;
  plan.logger_faults.clear();
  for (int i = 0; i < 8; ++i) {
    const uint64_t roll = dice() % 16;
    plan.logger_faults.push_back(roll < 8    ? LoggerFault::kNone
                                 : roll < 10 ? LoggerFault::kPushFirstLine
                                 : roll < 12 ? LoggerFault::kPushItemLines
                                 : roll < 14 ? LoggerFault::kReleased
                                             : LoggerFault::kAnyLine);
  }
  plan.release_inside = dice() % 2 == 0;
  plan.point = kReleasePoints[dice() % (sizeof kReleasePoints / sizeof kReleasePoints[0])];
  plan.point.occurrence = static_cast<int>(dice() % 6);
  const uint64_t moment = dice() % 10;
  plan.moment = moment < 4 ? ReleaseMoment::kWhileSending : moment < 7 ? ReleaseMoment::kAfterSending
                                                                      : ReleaseMoment::kAfterDrain;
  plan.release_after_ms = static_cast<int>(dice() % 15);
  for (int i = 0; i < plan.senders; ++i) plan.sender_seeds.push_back(dice());
  return plan;
}

std::atomic<PoolWay> g_pool_way{PoolWay::kQueue};

void SetPool(PoolWay way) {
  g_pool_way = way;
  zelkutil::testing::SetThreadPoolStopping(way == PoolWay::kStopping);
  zelkutil::testing::SetThreadPoolMode(way == PoolWay::kInline  ? zelkutil::testing::PoolMode::kInline
                                       : way == PoolWay::kRaise ? zelkutil::testing::PoolMode::kRaise
                                                                : zelkutil::testing::PoolMode::kQueue);
}

// CreatePluginReplayInstance, InitPlugin and Release: one call at a time, for every
// manager. A Release from inside a host call only tries the lock: the thread that holds
// it may be waiting, inside InitPlugin or Release, for the very call the try comes from.
std::mutex g_control;
// Set while this thread is inside InitPlugin or Release: a host call made from there
// does not call them again.
thread_local bool t_in_control = false;

class InControl {
 public:
  InControl() { t_in_control = true; }
  ~InControl() { t_in_control = false; }
  InControl(const InControl&) = delete;
  InControl& operator=(const InControl&) = delete;
};

class Session;
// The session whose delivery this thread is making and that has not reached the
// plug-in yet (no host call made from inside it, and OnMessage not returned).
thread_local Session* t_entering = nullptr;

// Sessions whose Release raised: the plug-in may still call their components, so
// neither is ever freed (and both stay reachable for the leak check).
std::mutex g_graveyard_mutex;
std::vector<std::shared_ptr<Session>>* const g_graveyard = new std::vector<std::shared_ptr<Session>>();

struct ComponentSet;

// One manager from its InitPlugin to its Release, with the component sets it was given.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(World& world, int run, int number, SessionPlan plan)
      : world_(world), plan_(std::move(plan)),
        where_("run " + std::to_string(run) + " session " + std::to_string(number)) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A new manager with a new component set; false (and a fault) when InitPlugin refused.
  bool Start(Factory factory);
  // Another manager while this one is started: its InitPlugin returns false and looks
  // up nothing, and its Release only destroys it.
  void Intrude(Factory factory);
  // InitPlugin once more, by the started manager, with a new component set; the old set
  // is deleted as soon as it returns. From a message thread between its deliveries.
  void InitAgain();
  // From any message thread, several at once. False once Release has begun: the host
  // starts no OnMessage after that.
  bool Deliver(int32_t id, const std::string& data, bool with_callback, bool bad_params);
  // Release from outside (`inside` null) or from inside the host call named `inside`,
  // then the teardown. False when it did not happen here (released already, or another
  // thread is in InitPlugin or Release).
  bool Release(const char* inside);

  // Every host call books itself first: a call after Release returned is a fault, and a
  // call at the release point calls Release from inside.
  void Book(const char* call, const std::string& text);
  Zelk::ReplyCallback Callback(int32_t id);
  void Fault(const std::string& what) { world_.faults.Add(where_ + ": " + what); }

  // The check of a clean session whose work has drained before its Release.
  void CheckAnswers();

  const SessionPlan& plan() const { return plan_; }
  World& world() { return world_; }
  const std::string& where() const { return where_; }
  bool Released() const { return released_.load(); }

 private:
  friend class Host;
  ComponentSet* NewSet();
  void DeleteSet(ComponentSet* set);
  void Entered();

  World& world_;
  const SessionPlan plan_;
  const std::string where_;
  // Written under g_control only.
  Zelk::IPlugin* plugin_ = nullptr;
  Zelk::IPluginHost* host_ = nullptr;
  ComponentSet* current_ = nullptr;
  int sets_ = 0;
  std::atomic<bool> raising_lines_{false};  // a set was given whose logger may raise on any line
  Zelk::IMessageHandler* handler_ = nullptr;
  std::atomic<bool> released_{false};

  std::mutex point_mutex_;
  int matches_ = 0;
  bool armed_ = true;

  std::mutex deliver_mutex_;
  std::condition_variable entered_;
  bool closing_ = false;
  int entering_ = 0;

  // Messages 34, 35 and 37 delivered with a callback, and their answers.
  std::atomic<uint64_t> owed_answers_{0}, answers_{0};
};

class Logger final : public Zelk::IZelkLogger, public Component {
 public:
  Logger(Session* session, LoggerFault fault) : session_(session), fault_(fault) {}
  void Log(int, const char*, int, const char*, const wchar_t* format, ...) override {
    CallScope scope(this);
    std::string text;
    for (const wchar_t* p = format; *p != 0; ++p) text += *p < 0x80 ? static_cast<char>(*p) : '?';
    session_->Book("Log", text);
    if (Raises(text)) {
      ++session_->world().figures.logger_raises;
      throw std::runtime_error("the host's logger raised on \"" + text + "\"");
    }
  }

 private:
  bool Raises(const std::string& text) const {
    switch (fault_) {
      case LoggerFault::kNone: return false;
      case LoggerFault::kPushFirstLine: return text == " call";
      case LoggerFault::kPushItemLines:
        return text.rfind("receive barrage soaring item", 0) == 0 || text.rfind("update barrage soaring item", 0) == 0;
      case LoggerFault::kReleased: return text == "Released";
      case LoggerFault::kAnyLine: return OneIn(6);
    }
    return false;
  }
  Session* session_;
  LoggerFault fault_;
};

// A host call of a session with raising calls raises now and then, after booking.
void MaybeRaise(Session* session, const char* call) {
  if (!session->plan().raising_calls || !OneIn(8)) return;
  ++session->world().figures.host_call_raises;
  throw std::runtime_error(std::string("the host's ") + call + " raised");
}

class NotifyMgr final : public Zelk::INotifyMgr, public Component {
 public:
  explicit NotifyMgr(Session* session) : session_(session) {}
  bool RegisterHandler(int32_t id, Zelk::IMessageHandler*) override {
    CallScope scope(this);
    session_->Book("RegisterHandler", std::to_string(id));
    return true;
  }
  bool UnregisterHandler(int32_t id, Zelk::IMessageHandler*) override {
    CallScope scope(this);
    session_->Book("UnregisterHandler", std::to_string(id));
    return true;
  }
  bool Notify(int32_t id, const char* text, uint32_t length, Zelk::ReplyCallback) override {
    CallScope scope(this);
    const std::string copied(text, length);  // taken during the call, as the contract says
    session_->Book("Notify", std::to_string(id));
    ++session_->world().figures.notifications;
    if (session_->plan().blocking) BlockFor(3);
    MaybeRaise(session_, "Notify");
    return true;
  }

 private:
  Session* session_;
};

class LoginProxy final : public Zelk::ILoginProxy, public Component {
 public:
  explicit LoginProxy(Session* session) : session_(session) {}
  Zelk::UserIdentity* CreateUserId() override {
    CallScope scope(this);
    Zelk::UserIdentity* identity = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      out_.push_back(std::make_unique<Zelk::UserIdentity>(DefaultIdentity()));
      identity = out_.back().get();
    }
    session_->Book("CreateUserId", "");
    MaybeRaise(session_, "CreateUserId");
    return identity;
  }
  void ReleaseUserId(Zelk::UserIdentity* record) override {
    CallScope scope(this);
    session_->Book("ReleaseUserId", "");
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find_if(out_.begin(), out_.end(), [&](const auto& held) { return held.get() == record; });
    if (it == out_.end()) {
      session_->Fault("ReleaseUserId of a record this login proxy did not hand out, or twice");
      return;
    }
    out_.erase(it);
  }
  uint64_t GetPresenterUid() override {
    CallScope scope(this);
    session_->Book("GetPresenterUid", "");
    MaybeRaise(session_, "GetPresenterUid");
    return 1000;
  }

 private:
  Session* session_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Zelk::UserIdentity>> out_;  // freed with the proxy
};

class Signal final : public zelksignal::ISignal, public Component {
 public:
  explicit Signal(Session* session) : session_(session) {}
  bool SendRequest(const char* data, uint32_t size, const char*, const char* function,
                   zelksignal::ResponseCallback handler, int32_t) override {
    CallScope scope(this);
    const std::vector<char> copied(data, data + size);  // taken during the call
    session_->Book("SendRequest", function);
    MaybeRaise(session_, "SendRequest");  // before it took the request: no reply is owed
    World& world = session_->world();
    OwedReply reply;
    reply.world = &world;
    reply.where = session_->where();
    reply.function = function;
    reply.handler = std::move(handler);
    reply.lost = session_->Released() || (session_->plan().lost_replies && OneIn(4));
    reply.bad_text = session_->plan().bad_text;
    reply.twice = session_->plan().double_replies && OneIn(3);
    if (reply.lost) ++world.figures.lost_replies;
    ++world.owed;
    const uint64_t route = ThreadDice() % 4;
    if (route == 0) {
      ++world.figures.replies_inline;
      Answer(std::move(reply));
    } else if (route == 1) {
      ++world.figures.replies_host_pool;
      world.host_pool.Submit([reply = std::move(reply)]() mutable {
        if (OneIn(2)) BlockFor(2);
        Answer(std::move(reply));
      });
    } else {
      ++world.figures.replies_signal_threads;
      world.signal.Queue(std::move(reply), std::chrono::microseconds(ThreadDice() % 3000));
    }
    return true;
  }

 private:
  Session* session_;
};

class LiveCore final : public Zelk::ILiveCore, public Component {
 public:
  LiveCore(Session* session, Signal* signal, LoginProxy* login_proxy)
      : session_(session), signal_(signal), login_proxy_(login_proxy) {}
  // What they hand out is read before the call is booked: a host torn down inside the
  // call still returns the pointer it had.
  zelksignal::ISignal* GetSignal() override {
    CallScope scope(this);
    zelksignal::ISignal* signal = signal_;
    session_->Book("GetSignal", "");
    MaybeRaise(session_, "GetSignal");
    return signal;
  }
  Zelk::ILoginProxy* GetLoginProxy() override {
    CallScope scope(this);
    Zelk::ILoginProxy* login_proxy = login_proxy_;
    session_->Book("GetLoginProxy", "");
    return login_proxy;
  }

 private:
  Session* session_;
  Signal* signal_;
  LoginProxy* login_proxy_;
};

struct ComponentSet {
  Logger* logger;
  NotifyMgr* notify_mgr;
  LoginProxy* login_proxy;
  Signal* signal;
  LiveCore* live_core;
};

class Host final : public Zelk::IPluginHost {
 public:
  explicit Host(Session* session) : session_(session) {}
  Zelk::IComponent* GetComponent(const char* id) override {
    const std::string name = id != nullptr ? id : "";
    session_->Book("GetComponent", name);
    ComponentSet* set = session_->current_;
    if (set == nullptr) return nullptr;
    if (name == "iid_zelklog") return set->logger;
    if (name == "iid_notifymgr") return set->notify_mgr;
    if (name == "iid_livecore") return set->live_core;
    return nullptr;
  }

 private:
  Session* session_;
};

ComponentSet* Session::NewSet() {
  const LoggerFault fault = plan_.logger_faults[static_cast<size_t>(sets_++) % plan_.logger_faults.size()];
  if (fault == LoggerFault::kAnyLine) raising_lines_ = true;
  auto* set = new ComponentSet;
  set->logger = new Logger(this, fault);
  set->notify_mgr = new NotifyMgr(this);
  set->login_proxy = new LoginProxy(this);
  set->signal = new Signal(this);
  set->live_core = new LiveCore(this, set->signal, set->login_proxy);
  return set;
}

void Session::DeleteSet(ComponentSet* set) {
  if (set == nullptr) return;
  for (Component* component : {static_cast<Component*>(set->logger), static_cast<Component*>(set->notify_mgr),
                               static_cast<Component*>(set->login_proxy), static_cast<Component*>(set->signal),
                               static_cast<Component*>(set->live_core)}) {
    if (OnThisStack(component)) {
      component->doomed = true;
    } else {
      delete component;
    }
  }
  delete set;
}

bool Session::Start(Factory factory) {
  std::lock_guard<std::mutex> control(g_control);
  InControl in_control;
  Zelk::IPlugin* plugin = nullptr;
  try {
    plugin = factory();
  } catch (const std::exception& e) {
    Fault("CreatePluginReplayInstance raised " + Describe(e));
  }
  if (plugin == nullptr) {
    Fault("no manager from CreatePluginReplayInstance");
    released_ = true;
    return false;
  }
  ++world_.figures.managers;
  handler_ = dynamic_cast<Zelk::IMessageHandler*>(plugin);
  current_ = NewSet();
  host_ = new Host(this);
  bool started = false;
  try {
    started = plugin->InitPlugin(host_);
  } catch (const std::exception& e) {
    // Whether the manager counts as started is unknown; it is released as one.
    Fault("InitPlugin raised " + Describe(e));
    started = true;
  }
  if (!started || handler_ == nullptr) {
    Fault(started ? "the manager is no message handler" : "InitPlugin of a new manager returned false");
    try {
      plugin->Release();
    } catch (const std::exception& e) {
      Fault("Release of a refused manager raised " + Describe(e));
    }
    released_ = true;
    DeleteSet(std::exchange(current_, nullptr));
    delete std::exchange(host_, nullptr);
    return false;
  }
  plugin_ = plugin;
  return true;
}

// The host given to a manager that must be refused: it must not even be looked at.
class RefusedHost final : public Zelk::IPluginHost {
 public:
  explicit RefusedHost(Session* session) : session_(session) {}
  Zelk::IComponent* GetComponent(const char* id) override {
    session_->Fault(std::string("a refused manager looked up ") + (id != nullptr ? id : "(null)"));
    return nullptr;
  }

 private:
  Session* session_;
};

void Session::Intrude(Factory factory) {
  std::lock_guard<std::mutex> control(g_control);
  InControl in_control;
  if (plugin_ == nullptr) return;  // released already: another manager would start now
  RefusedHost host(this);
  try {
    Zelk::IPlugin* other = factory();
    if (other->InitPlugin(&host)) Fault("InitPlugin of a second manager returned true while one was started");
    other->Release();
    ++world_.figures.refused_managers;
  } catch (const std::exception& e) {
    Fault("a refused manager raised " + Describe(e));
  }
}

void Session::InitAgain() {
  std::lock_guard<std::mutex> control(g_control);
  InControl in_control;
  if (plugin_ == nullptr) return;
  ComponentSet* old = std::exchange(current_, NewSet());
  bool started = true;
  try {
    started = plugin_->InitPlugin(host_);
  } catch (const std::exception& e) {
    Fault("a repeated InitPlugin raised " + Describe(e));
  }
  if (!started) Fault("a repeated InitPlugin returned false");
  ++world_.figures.repeated_inits;
  // The old components stay alive until the repeated InitPlugin returns, and not longer.
  DeleteSet(old);
}

bool Session::Deliver(int32_t id, const std::string& data, bool with_callback, bool bad_params) {
  {
    std::lock_guard<std::mutex> lock(deliver_mutex_);
    if (closing_) return false;
    ++entering_;
  }
  t_entering = this;
  ++world_.figures.messages;
  const bool request = id < 15047;
  if (request) {
    const PoolWay way = g_pool_way.load();
    if (way == PoolWay::kInline) ++world_.figures.inline_messages;
    if (way == PoolWay::kRaise) ++world_.figures.raising_submit_messages;
    if (way == PoolWay::kStopping) ++world_.figures.dropped_messages;
  }
  const char* text = request ? data.c_str() : data.data();
  try {
    handler_->OnMessage(id, text, static_cast<uint32_t>(data.size()),
                        with_callback ? Callback(id) : Zelk::ReplyCallback());
    if (with_callback && (id == 34 || id == 35 || id == 37)) ++owed_answers_;
  } catch (const nlohmann::json::exception& e) {
    if (bad_params) {
      ++world_.figures.parameter_errors;
    } else {
      Fault("OnMessage(" + std::to_string(id) + ") raised " + Describe(e));
    }
  } catch (const std::exception& e) {
    Fault("OnMessage(" + std::to_string(id) + ") raised " + Describe(e));
  } catch (...) {
    Fault("OnMessage(" + std::to_string(id) + ") raised an exception that is no std::exception");
  }
  if (t_entering == this) Entered();
  return true;
}

void Session::Entered() {
  t_entering = nullptr;
  {
    std::lock_guard<std::mutex> lock(deliver_mutex_);
    --entering_;
  }
  entered_.notify_all();
}

bool Session::Release(const char* inside) {
  if (t_in_control) return false;
  std::unique_lock<std::mutex> control(g_control, std::defer_lock);
  if (inside != nullptr) {
    if (!control.try_lock()) return false;
  } else {
    control.lock();
  }
  InControl in_control;
  if (plugin_ == nullptr) return false;
  Zelk::IPlugin* plugin = std::exchange(plugin_, nullptr);
  {
    // No delivery starts from now on; those begun are let into the plug-in first (the
    // manager is gone once Release has returned).
    std::unique_lock<std::mutex> lock(deliver_mutex_);
    closing_ = true;
    const int own = t_entering == this ? 1 : 0;
    if (!entered_.wait_for(lock, std::chrono::seconds(30), [&] { return entering_ <= own; })) {
      Hang(where_ + ": deliveries under way did not reach the plug-in within 30 s");
    }
  }
  bool raised = false;
  try {
    plugin->Release();
  } catch (const std::exception& e) {
    raised = true;
    Fault("Release raised " + Describe(e));
  } catch (...) {
    raised = true;
    Fault("Release raised an exception that is no std::exception");
  }
  released_ = true;
  if (inside != nullptr) {
    ++world_.figures.releases_inside;
    std::lock_guard<std::mutex> lock(world_.figures.mutex);
    ++world_.figures.inside_by_call[inside];
  } else {
    ++world_.figures.releases_outside;
  }
  if (raised) {
    // The plug-in's door to the host may still be open: nothing is torn down.
    std::lock_guard<std::mutex> lock(g_graveyard_mutex);
    g_graveyard->push_back(shared_from_this());
    return true;
  }
  // Right after Release: what is not on the stack of this very call goes at once.
  DeleteSet(std::exchange(current_, nullptr));
  delete std::exchange(host_, nullptr);
  return true;
}

void Session::Book(const char* call, const std::string& text) {
  if (t_entering == this) Entered();
  if (released_.load()) {
    Fault(std::string(call) + " \"" + text + "\" after Release returned");
    return;
  }
  if (!plan_.release_inside) return;
  bool fire = false;
  {
    std::lock_guard<std::mutex> lock(point_mutex_);
    if (armed_ && plan_.point.call == std::string(call) && (*plan_.point.text == 0 || text == plan_.point.text) &&
        matches_++ == plan_.point.occurrence) {
      armed_ = false;
      fire = true;
    }
  }
  if (fire) Release(call);
}

Zelk::ReplyCallback Session::Callback(int32_t id) {
  std::shared_ptr<Session> self = shared_from_this();
  auto calls = std::make_shared<std::atomic<int>>(0);
  return [self, calls, id](const char* text, uint32_t length) {
    const std::string answer(text, length);  // read whole while the call lasts
    if (++*calls > 1) self->Fault("the reply callback of message " + std::to_string(id) + " was called twice");
    ++self->world_.figures.answers;
    if (id == 34 || id == 35 || id == 37) ++self->answers_;
    self->Book("Callback", std::to_string(id));
    if (self->plan_.blocking) BlockFor(3);
    if (self->plan_.raising_callbacks && OneIn(3)) {
      ++self->world_.figures.host_call_raises;
      throw std::runtime_error("the host's reply callback raised");
    }
  };
}

void Session::CheckAnswers() {
  if (!plan_.Clean() || raising_lines_ || Released()) return;
  ++world_.figures.checked_sessions;
  if (answers_.load() != owed_answers_.load()) {
    Fault(std::to_string(answers_.load()) + " answers to " + std::to_string(owed_answers_.load()) +
          " messages 34, 35 and 37 with a callback, once the work had drained");
  }
}

// ---------------------------------------------------------------------------------
// The run

std::string SoaringPayload() {
  ZELK::LiveExpandInfo info;
  ZELK::BarrageSoaringItem item;
  item.type = 1;
  item.timeStamp = 1300;
  info.barrageSoaringList = {item, item};
  return PayloadOf(info);
}

std::string Parameters(int32_t id, bool bad, std::mt19937_64& dice) {
  if (bad) {
    if (id == 38 || id == 39) return R"({"material_id":5})";
    return dice() % 2 == 0 ? "{" : R"({"start_time":"x","end_time":2000,"interval":30})";
  }
  switch (id) {
    case 34:
    case 36: return R"({"start_time":1000,"end_time":2000})";
    case 35: return R"({"start_time":1000,"end_time":2000,"interval":30})";
    case 38: return R"({"material_id":"m"})";
    case 39: return R"({"material_id":"m","req_start_time":1000,"req_end_time":2000})";
    case 15047:
    case 15048: return SoaringPayload();
    default: return std::string();
  }
}

void Send(Session& session, uint64_t seed) {
  static const int32_t kKinds[] = {34, 35, 36, 37, 38, 39, 15047, 15048};
  std::mt19937_64 dice(seed);
  for (int i = 0; i < session.plan().per_sender; ++i) {
    const int32_t id = kKinds[dice() % 8];
    const bool bad = session.plan().bad_params && id != 37 && id < 15047 && dice() % 3 == 0;
    const std::string data = Parameters(id, bad, dice);
    const bool with_callback = id <= 37 && dice() % 5 != 0;
    if (!session.Deliver(id, data, with_callback, bad)) return;
    if (dice() % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(dice() % 1500));
    if (dice() % 10 == 0) session.InitAgain();
  }
}

// Until nothing of the plug-in or of the host is left to run: no reply owed, no task
// on the utility library's pool (only a task sends a request once the message threads
// are gone), and the host's threads back from their last reply.
void Drain(World& world, const std::string& where) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (world.owed.load() == 0 && zelkutil::testing::ThreadPoolIdle() && world.owed.load() == 0 &&
        world.signal.Idle() && world.host_pool.Idle()) {
      return;
    }
    if (Clock::now() > deadline) Hang(where + ": the work did not drain within 60 s");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void RunSession(Session& session, Factory factory) {
  const SessionPlan& plan = session.plan();
  SetPool(plan.pool);
  std::vector<std::thread> senders;
  for (int i = 0; i < plan.senders; ++i) {
    senders.emplace_back([&session, seed = plan.sender_seeds[static_cast<size_t>(i)]] { Send(session, seed); });
  }
  if (plan.pool_switch) {
    std::this_thread::sleep_for(std::chrono::milliseconds(plan.switch_after_ms));
    SetPool(plan.switched);
  }
  if (plan.intruder) session.Intrude(factory);
  if (plan.moment == ReleaseMoment::kWhileSending) {
    std::this_thread::sleep_for(std::chrono::milliseconds(plan.release_after_ms));
    session.Release(nullptr);
  }
  for (std::thread& sender : senders) sender.join();
  SetPool(PoolWay::kQueue);
  if (plan.moment == ReleaseMoment::kAfterDrain) {
    Drain(session.world(), session.where());
    session.CheckAnswers();
  }
  session.Release(nullptr);
}

// Stops the process when a run does not end in its bound, naming the run and the seed.
class Watchdog {
 public:
  Watchdog() : thread_([this] { Loop(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void Arm(std::string what, Clock::duration bound) {
    std::lock_guard<std::mutex> lock(mutex_);
    what_ = std::move(what);
    deadline_ = Clock::now() + bound;
    armed_ = true;
  }
  void Disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      if (armed_ && Clock::now() > deadline_) Hang(what_ + " did not end within its bound");
      wake_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool armed_ = false;
  std::string what_;
  Clock::time_point deadline_;
  std::thread thread_;
};

TEST(PluginLibraryRandomHostTest, WhatAHostMayDoThroughTheLoadedLibrary) {
  const char* seed_text = std::getenv("REPLAY_LIBRARY_HOST_SEED");
  g_seed = seed_text != nullptr && *seed_text != 0 ? std::strtoull(seed_text, nullptr, 0)
                                                   : static_cast<uint64_t>(Clock::now().time_since_epoch().count());
  const char* runs_text = std::getenv("REPLAY_LIBRARY_HOST_RUNS");
  const int runs = runs_text != nullptr && *runs_text != 0 ? std::atoi(runs_text) : 300;
  std::printf("library host: seed %llu (REPLAY_LIBRARY_HOST_SEED to replay), %d runs\n",
              static_cast<unsigned long long>(g_seed), runs);
  std::fflush(stdout);
  g_thread_dice_seed = g_seed;

  std::string error;
  const Factory factory = LoadFactory(error);
  ASSERT_NE(factory, nullptr) << "loading " << PLUGIN_LIBRARY_PATH << ": " << error;

  const auto began = Clock::now();
  auto world = std::make_unique<World>();
  Watchdog watchdog;
  std::mt19937_64 dice(g_seed);
  int run = 0;
  bool failed = false;
  for (; run < runs && !failed; ++run) {
    const std::string name = "run " + std::to_string(run);
    watchdog.Arm(name, std::chrono::seconds(60));
    // Kept to the end of the run: a thread that released from inside a host call is
    // still in that call, and in its session, when the next session starts.
    std::vector<std::shared_ptr<Session>> sessions;
    const int count = 1 + static_cast<int>(dice() % 3);
    for (int number = 0; number < count; ++number) {
      sessions.push_back(std::make_shared<Session>(*world, run, number, MakePlan(dice)));
      Session& session = *sessions.back();
      // Loading the library again gives the one loaded; unloading that load after
      // Release leaves it mapped, as it pinned itself at its first start.
      std::unique_ptr<hostport::Library> load;
      Factory session_factory = factory;
      if (session.plan().reload) {
        load = hostport::Library::Open(PLUGIN_LIBRARY_PATH, error);
        session_factory = load != nullptr
                              ? reinterpret_cast<Factory>(load->Symbol("CreatePluginReplayInstance", error))
                              : nullptr;
        if (session_factory == nullptr) {
          session.Fault("loading the library once more: " + error);
          break;
        }
        ++world->figures.reloads;
      }
      const bool started = session.Start(session_factory);
      if (started) RunSession(session, session_factory);
      if (load != nullptr && !load->Unload()) session.Fault("unloading the library's second load failed");
      if (!started) break;
    }
    SetPool(PoolWay::kQueue);
    Drain(*world, name);
    sessions.clear();
    watchdog.Disarm();
    for (const std::string& fault : world->faults.Take()) {
      ADD_FAILURE() << "seed " << g_seed << ", " << fault;
      failed = true;
    }
  }
  // After the last Release, a new manager starts (also after a failed run: a Release
  // that raised may have left the core started).
  {
    auto last = std::make_shared<Session>(*world, run, 0, SessionPlan{});
    if (last->Start(factory)) last->Release(nullptr);
    Drain(*world, "the last session");
    for (const std::string& fault : world->faults.Take()) {
      ADD_FAILURE() << "seed " << g_seed << ", last manager: " << fault;
    }
  }
  const Figures& f = world->figures;
  const auto n = [](const std::atomic<uint64_t>& count) { return std::to_string(count.load()); };
  std::string inside;
  for (const auto& [call, count] : f.inside_by_call) inside += " " + call + " " + std::to_string(count);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
  const std::string figures =
      "library host: seed " + std::to_string(g_seed) + ", " + std::to_string(run) + " of " + std::to_string(runs) +
      " runs, " + n(f.managers) + " managers (" + n(f.refused_managers) + " refused, " + n(f.reloads) +
      " from a load of their own), " + n(f.messages) + " messages (" + n(f.inline_messages) + " inline, " +
      n(f.raising_submit_messages) + " with a raising Submit, " + n(f.dropped_messages) + " dropped, " +
      n(f.parameter_errors) + " bad parameters), " + n(f.answers) + " answers, " + n(f.notifications) +
      " notifications, " + n(f.repeated_inits) + " repeated InitPlugin, " + n(f.releases_inside) +
      " releases inside a host call (" + inside + " ), " + n(f.releases_outside) + " from outside, replies " +
      n(f.replies_inline) + " inline / " + n(f.replies_signal_threads) + " signal threads / " +
      n(f.replies_host_pool) + " host pool (" + n(f.lost_replies) + " lost, " + n(f.second_replies) +
      " handlers called twice), " + n(f.logger_raises) + " logger raises, " + n(f.host_call_raises) +
      " other host raises, " + n(f.checked_sessions) + " sessions checked for every answer, " +
      std::to_string(elapsed) + " ms";
  std::printf("%s\n", figures.c_str());
  std::fflush(stdout);
  // A plug-in whose Release raised may still call into the host: its sessions and the
  // host's threads then stay for the rest of the process.
  std::lock_guard<std::mutex> lock(g_graveyard_mutex);
  if (g_graveyard->empty()) {
    world.reset();
  } else {
    static World* const kept = world.release();
    (void)kept;
  }
}

}  // namespace
}  // namespace coretest
