// Release while work is in flight: queued tasks, tasks waiting for their replies, and
// replies racing the release. Once Release has returned nothing may reach the host —
// no log line, callback, notification, service lookup or request — and nothing may
// crash, also when the host tears its components down right away (these tests run
// under AddressSanitizer and ThreadSanitizer as well).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue.h"
#include "host_gate.h"
#include "plugin_fixture.h"

namespace coretest {
namespace {

constexpr const char* kReleaseReturned = "TEST Release returned";

// A valid answer for each service function; the living info says "live since a
// minute", so an aggregate would go on to its window requests.
fakehost::FakeSignal::Reply ValidReply(const std::string& function) {
  if (function == "getLivingInfo") {
    ZELK::GetLivingInfoRsp response;
    response.isLiving = 1;
    response.detail.startTime = static_cast<int32_t>(std::time(nullptr)) - 60;
    response.detail.streamInfoList.resize(1);
    return fakehost::FakeSignal::Reply::Bytes(ReplyPacket(response));
  }
  if (function == "getAnchorTransRecordHls") {
    return fakehost::FakeSignal::Reply::Bytes(ReplyPacket(ZELKVIDEO::AnchorTransRecordHlsRsp{}));
  }
  if (function == "getLiveBarrageThermodynamic") {
    return fakehost::FakeSignal::Reply::Bytes(ReplyPacket(ZELKVIDEO::LiveBarrageThermodynamicRsp{}));
  }
  return fakehost::FakeSignal::Reply::Bytes(ReplyPacket(ZELKVIDEO::HighlightReplayRsp{}));
}

class LifetimeTest : public PluginFixture {
 protected:
  bool StartPluginInSetUp() const override { return false; }

  void SetUp() override {
    PluginFixture::SetUp();
    // Every call to the live core and the presenter lookups go into the journal, so a
    // call made after Release shows up in the order of events.
    env_->live_core.RecordCallsIn(&env_->journal);
    env_->login_proxy.RecordPresenterLookups(true);
    StartPlugin();
  }

  // A callback that leaves a "Callback" event in the journal before recording the text.
  Zelk::ReplyCallback JournaledCallback() {
    Zelk::ReplyCallback inner = recorder_.Callback();
    fakehost::EventJournal* journal = &env_->journal;
    return [journal, inner](const char* text, uint32_t length) {
      journal->Record("Callback");
      inner(text, length);
    };
  }

  // One message of each request kind, each with a journaled callback where it has one.
  void SendOneOfEach() {
    EXPECT_TRUE(Send(34, R"({"start_time":1000,"end_time":2000})", JournaledCallback()));
    EXPECT_TRUE(Send(35, R"({"start_time":1000,"end_time":2000,"interval":30})", JournaledCallback()));
    EXPECT_TRUE(Send(36, R"({"start_time":1000,"end_time":2000})", JournaledCallback()));
    EXPECT_TRUE(Send(37, "", JournaledCallback()));
    EXPECT_TRUE(Send(38, R"({"material_id":"m"})"));
    EXPECT_TRUE(Send(39, R"({"material_id":"m","req_start_time":1000,"req_end_time":2000})"));
  }
  // Requests in flight after SendOneOfEach: four single ones, the living info of 38 and
  // the three windows of 39.
  static constexpr size_t kRequestsOfOneOfEach = 8;

  void ReleaseAndMark() {
    ReleasePlugin();
    journal().Record(kReleaseReturned);
  }

  // Answers every pending request with a valid reply, each from a thread of its own, in
  // reverse order of sending.
  void AnswerPendingValidOnThreads() {
    std::vector<size_t> pending = signal().PendingIndexes();
    std::vector<std::thread> threads;
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
      const size_t index = *it;
      const fakehost::FakeSignal::Reply reply = ValidReply(signal().RequestAt(index).function);
      threads.emplace_back([this, index, reply] { EXPECT_TRUE(signal().Answer(index, reply)); });
    }
    for (std::thread& t : threads) t.join();
  }

  // Every event after the marker: only the fake signal's own "Reply …" records, made
  // when the test answers, may follow it.
  void ExpectNothingReachedTheHostAfterRelease() {
    const std::vector<std::string> events = journal().Events();
    size_t marker = journal().IndexOf(kReleaseReturned);
    ASSERT_NE(marker, fakehost::EventJournal::kNotFound);
    for (size_t i = marker + 1; i < events.size(); ++i) {
      EXPECT_EQ(events[i].rfind("Reply ", 0), 0u) << "after Release: " << events[i];
    }
    // Lines of tasks still finishing may come between "Released" and the end of
    // Release; after that, none.
    EXPECT_EQ(logger().CountText("Released"), 1u);
  }

  CallbackRecorder recorder_;
};

TEST_F(LifetimeTest, ReleaseWhileTasksAreQueued) {
  {
    PoolBlocker blocker;
    ASSERT_TRUE(blocker.Block());
    SendOneOfEach();
    ReleaseAndMark();
  }  // unblocks: the queued tasks run now, after the release
  ASSERT_TRUE(WaitForPoolIdle());
  EXPECT_EQ(signal().RequestCount(), 0u);
  EXPECT_EQ(recorder_.Count(), 0u);
  EXPECT_TRUE(env_->notify_mgr.Notifications().empty());
  ExpectNothingReachedTheHostAfterRelease();
}

TEST_F(LifetimeTest, ReleaseWhileTasksWaitForTheirReplies) {
  SendOneOfEach();
  ASSERT_TRUE(signal().WaitForRequests(kRequestsOfOneOfEach, kWait)) << signal().RequestCount();
  ReleaseAndMark();
  AnswerPendingValidOnThreads();
  ASSERT_TRUE(WaitForPoolIdle());
  // The all-info task got a live presenter, yet sent no window request.
  EXPECT_EQ(signal().RequestCount(), kRequestsOfOneOfEach);
  EXPECT_EQ(signal().PendingCount(), 0u);
  EXPECT_EQ(recorder_.Count(), 0u);
  EXPECT_TRUE(env_->notify_mgr.Notifications().empty());
  ExpectNothingReachedTheHostAfterRelease();
}

// Replies arrive while the host releases the plug-in: whatever was delivered was
// delivered before Release returned, and nothing after.
TEST_F(LifetimeTest, RepliesRacingTheRelease) {
  constexpr int kRounds = 15;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) {
      journal().Clear();
      logger().Clear();
      StartPlugin();
    }
    const size_t first = signal().RequestCount();
    SendOneOfEach();
    ASSERT_TRUE(signal().WaitForRequests(first + kRequestsOfOneOfEach, kWait));
    std::thread answering([this] { AnswerPendingValidOnThreads(); });
    if (round % 2 == 1) std::this_thread::yield();
    ReleaseAndMark();
    answering.join();
    // An aggregate may have sent its window requests before the release and wait for
    // them; answer until nothing is left.
    bool idle = false;
    for (int attempt = 0; attempt < 20 && !idle; ++attempt) {
      AnswerPendingValidOnThreads();
      idle = signal().PendingCount() == 0 && WaitForPoolIdle(std::chrono::milliseconds(200)) &&
             signal().PendingCount() == 0;
    }
    ASSERT_TRUE(idle);
    ExpectNothingReachedTheHostAfterRelease();
  }
}

// The host may destroy its components as soon as Release returns. Tasks that were still
// queued then run against a host that is gone.
TEST_F(LifetimeTest, HostTornDownRightAfterReleaseWithQueuedTasks) {
  {
    PoolBlocker blocker;
    ASSERT_TRUE(blocker.Block());
    SendOneOfEach();
    ReleaseAndMark();
    env_.reset();
  }
  ASSERT_TRUE(WaitForPoolIdle());
  EXPECT_EQ(recorder_.Count(), 0u);
}

// Tasks waiting for replies wake up while the host is being destroyed.
TEST_F(LifetimeTest, HostTornDownRightAfterReleaseWithWaitingTasks) {
  SendOneOfEach();
  ASSERT_TRUE(signal().WaitForRequests(kRequestsOfOneOfEach, kWait));
  ReleaseAndMark();
  AnswerPendingValidOnThreads();
  // No waiting for the woken tasks: the host goes away at once.
  env_.reset();
  ASSERT_TRUE(WaitForPoolIdle());
  EXPECT_EQ(recorder_.Count(), 0u);
}

// A reply for the released plug-in arrives after the host has started a new one: it
// reaches neither the old callback nor the new plug-in's log, and the new one works.
TEST_F(LifetimeTest, LateReplyAfterANewStartStaysWithTheOldCore) {
  CallbackRecorder old_recorder;
  ASSERT_TRUE(Send(37, "", old_recorder.Callback()));
  WaitRequest(0);
  ReleasePlugin();
  logger().Clear();
  StartPlugin();
  ASSERT_TRUE(signal().Answer(0, ValidReply("getLivingInfo")));
  ASSERT_TRUE(WaitForPoolIdle());
  EXPECT_EQ(old_recorder.Count(), 0u);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"Inited"});

  CallbackRecorder new_recorder;
  ASSERT_TRUE(Send(37, "", new_recorder.Callback()));
  WaitRequest(1);
  ASSERT_TRUE(signal().Answer(1, ValidReply("getLivingInfo")));
  EXPECT_TRUE(new_recorder.WaitFor(1));
  EXPECT_EQ(old_recorder.Count(), 0u);
}

// The stored barrage-soaring moments belong to the core and go with it.
TEST_F(LifetimeTest, StoredMomentsDoNotOutliveTheCore) {
  ZELK::LiveExpandInfo info;
  info.barrageSoaringList.resize(1);
  info.barrageSoaringList[0].timeStamp = 1060;
  ASSERT_TRUE(Send(15047, PayloadOf(info)));
  ReleasePlugin();
  logger().Clear();
  StartPlugin();
  CallbackRecorder recorder;
  ASSERT_TRUE(Send(36, R"({"start_time":0,"end_time":2000})", recorder.Callback()));
  WaitRequest(0);
  ASSERT_TRUE(signal().Answer(0, ValidReply("getHighlightReplay")));
  ASSERT_TRUE(recorder.WaitFor(1));
  EXPECT_NE(recorder.Single().find(R"("highlight_list":[])"), std::string::npos) << recorder.Single();
  ExpectLoggedOnce(" barrage_soaring_list empty", Zelk::LogLevelInfo);
}

// Releasing from inside a delivered callback (the host reacting to a result) must not
// deadlock the worker that delivers it.
TEST_F(LifetimeTest, ReleaseFromInsideTheCallback) {
  std::atomic<bool> released{false};
  Zelk::IPlugin* plugin = plugin_;
  ASSERT_TRUE(Send(37, "", [&released, plugin](const char*, uint32_t) {
    plugin->Release();
    released.store(true);
  }));
  plugin_ = nullptr;  // released by the callback
  handler_ = nullptr;
  WaitRequest(0);
  ASSERT_TRUE(signal().Answer(0, ValidReply("getLivingInfo")));
  ASSERT_TRUE(WaitForPoolIdle());
  EXPECT_TRUE(released.load());
  EXPECT_EQ(env_->notify_mgr.Unregistrations().size(), std::size(replay::catalogue::kHostMessages));
}

// The host exits while a request of the plug-in is never answered: the worker waiting
// for it must not hold the process's exit up.
TEST_F(LifetimeTest, ExitWithARequestNeverAnswered) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        // A hanging exit ends the child with status 99 instead, which fails the test.
        std::thread([] {
          std::this_thread::sleep_for(std::chrono::seconds(30));
          std::_Exit(99);
        }).detach();
        SendOneOfEach();
        if (!signal().WaitForRequests(kRequestsOfOneOfEach, kWait)) std::_Exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

// ---------------------------------------------------------------------------------
// A push (15047/15048) in delivery on a host thread while another thread releases the
// plug-in: unsubscribing stops new deliveries, not the one under way.

// A host logger that tells when a push has begun (its " call" line) and can hold the
// delivering thread there until Release has begun on another thread ("Released"), and
// a moment longer unless Release returns first. Lines are counted by format, not
// rendered; a line after Release returned is a fault.
class PushWatchingLogger : public Zelk::IZelkLogger {
 public:
  void Log(int /*level*/, const char* /*file*/, int /*line*/, const char* /*function*/,
           const wchar_t* format, ...) override {
    const std::wstring text(format);
    std::unique_lock<std::mutex> lock(mutex_);
    if (release_returned_) ++lines_after_release_;
    if (text == L"Released") released_logged_ = true;
    if (text == L" call" && !push_seen_) {
      push_seen_ = true;
      changed_.notify_all();
      if (hold_) {
        changed_.wait_for(lock, kWait, [&] { return released_logged_; });
        // Release must wait for the push; give it the chance not to.
        changed_.wait_for(lock, std::chrono::milliseconds(50), [&] { return release_returned_; });
      }
    }
    changed_.notify_all();
  }

  void Reset(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = hold;
    push_seen_ = released_logged_ = release_returned_ = false;
    lines_after_release_ = 0;
  }
  bool WaitForPush() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return push_seen_; });
  }
  void MarkReleaseReturned() {
    std::lock_guard<std::mutex> lock(mutex_);
    release_returned_ = true;
    changed_.notify_all();
  }
  int LinesAfterRelease() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_after_release_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;
  bool push_seen_ = false;
  bool released_logged_ = false;
  bool release_returned_ = false;
  int lines_after_release_ = 0;
};

class PushDuringReleaseTest : public PluginFixture {
 protected:
  bool StartPluginInSetUp() const override { return false; }
  void SetUp() override {
    PluginFixture::SetUp();
    env_->host.SetComponent(fakehost::kLoggerId, &logger_);
  }

  // A push whose handling takes a while: many moments to decode, store and log.
  static std::string LongPush() {
    ZELK::LiveExpandInfo info;
    info.barrageSoaringList.resize(2000);
    for (size_t i = 0; i < info.barrageSoaringList.size(); ++i) {
      info.barrageSoaringList[i].type = 1;
      info.barrageSoaringList[i].timeStamp = static_cast<int64_t>(1000 + i);
    }
    return PayloadOf(info);
  }

  // Starts the plug-in, delivers `id` on a thread of its own and releases the plug-in
  // once that delivery is inside the handler.
  void PushAndRelease(int32_t id, const std::string& payload, bool hold) {
    logger_.Reset(hold);
    StartPlugin();
    bool delivered = false;
    std::thread delivering([&] { delivered = Send(id, payload); });
    ASSERT_TRUE(logger_.WaitForPush());
    ReleasePlugin();
    logger_.MarkReleaseReturned();
    delivering.join();
    EXPECT_TRUE(delivered);
    EXPECT_EQ(logger_.LinesAfterRelease(), 0);
  }

  PushWatchingLogger logger_;
};

// The push is held inside its first host call until Release has begun: Release must
// wait for the whole push, which goes on using the core.
TEST_F(PushDuringReleaseTest, ReleaseWaitsForAPushUnderWay) {
  const std::string payload = LongPush();
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    PushAndRelease(round % 2 == 0 ? 15047 : 15048, payload, true);
  }
}

// Unheld: Release meets the push wherever it happens to be.
TEST_F(PushDuringReleaseTest, ReleaseRacingAPush) {
  const std::string payload = LongPush();
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    PushAndRelease(round % 2 == 0 ? 15047 : 15048, payload, false);
  }
}

// The gate itself. A sequence of host calls holds one pass and takes one more for each
// call: the closing thread's next call is refused, while a sequence under way on another
// thread, which Close waits for, runs to its end.
TEST(HostGateTest, TheClosingThreadIsRefusedEveryFurtherPass) {
  replay::HostGate gate;
  replay::HostGate::Pass outer = gate.Enter();
  ASSERT_TRUE(outer);
  gate.Close();  // from inside its own sequence: returns at once
  EXPECT_FALSE(gate.Enter());
  EXPECT_FALSE(gate.Admit([] {}));
}

TEST(HostGateTest, ASequenceOnAnotherThreadRunsToItsEndWhileCloseWaits) {
  replay::HostGate gate;
  std::promise<void> entered;
  std::promise<void> closing;
  std::atomic<bool> closed{false};
  bool admitted_inside = false;
  bool admitted_after = true;
  std::thread sequence([&] {
    {
      replay::HostGate::Pass outer = gate.Enter();
      entered.set_value();
      closing.get_future().wait();
      // Close is waiting for this sequence now.
      while (!gate.IsClosed()) std::this_thread::yield();
      admitted_inside = gate.Admit([] {});
      EXPECT_FALSE(closed.load());
    }
    while (!closed.load()) std::this_thread::yield();
    admitted_after = static_cast<bool>(gate.Enter());
  });
  entered.get_future().wait();
  closing.set_value();
  gate.Close();
  closed = true;
  sequence.join();
  EXPECT_TRUE(admitted_inside);
  EXPECT_FALSE(admitted_after);
}

// A run of host calls under one pass asks StillAdmits instead of entering for each call:
// it must say what Enter would have said without the run's pass. Closed by this thread
// (Release from inside a call of the run), the run stops whether or not it is nested;
// closed by another thread, the run goes on only inside a sequence taken before it.
TEST(HostGateTest, ARunPassAdmitsAsEnterWouldHaveAdmitted) {
  struct Case {
    const char* name;
    bool nested;        // the thread held a pass before the run's
    bool closed_here;   // closed by this thread (else by another one, which then waits)
    bool close;         // closed at all
    bool admits;
  };
  const Case cases[] = {
      {"open, outermost", false, false, false, true},
      {"open, nested", true, false, false, true},
      {"closed by this thread, outermost", false, true, true, false},
      {"closed by this thread, nested", true, true, true, false},
      {"closed by another thread, outermost", false, false, true, false},
      {"closed by another thread, nested", true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    replay::HostGate gate;
    std::thread closer;
    {
      replay::HostGate::Pass outer = c.nested ? gate.Enter() : replay::HostGate::Pass();
      replay::HostGate::Pass run = gate.Enter();
      ASSERT_TRUE(run);
      if (c.close && c.closed_here) gate.Close();
      if (c.close && !c.closed_here) {
        closer = std::thread([&] { gate.Close(); });
        while (!gate.IsClosed()) std::this_thread::yield();
      }
      EXPECT_EQ(run.StillAdmits(), c.admits);
      // Enter, with the run's pass given back first, agrees.
      run.Leave();
      EXPECT_EQ(static_cast<bool>(gate.Enter()), c.admits);
    }
    if (closer.joinable()) closer.join();
  }
}

// A call of a sequence admitted by the sequence's own pass takes no pass of its own: it
// must be admitted exactly when Enter, on the thread holding that pass, would admit it.
TEST(HostGateTest, ACallWithinAPassIsAdmittedAsEnterWouldAdmitIt) {
  struct Case {
    const char* name;
    bool close;        // closed at all
    bool closed_here;  // by this thread (else by another one, which then waits)
    bool admits;
  };
  const Case cases[] = {
      {"open", false, false, true},
      {"closed by this thread", true, true, false},
      {"closed by another thread", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    replay::HostGate gate;
    std::thread closer;
    {
      replay::HostGate::Pass sequence = gate.Enter();
      ASSERT_TRUE(sequence);
      if (c.close && c.closed_here) gate.Close();
      if (c.close && !c.closed_here) {
        closer = std::thread([&] { gate.Close(); });
        while (!gate.IsClosed()) std::this_thread::yield();
      }
      int calls = 0;
      EXPECT_EQ(sequence.Admit([&] { ++calls; }), c.admits);
      EXPECT_EQ(calls, c.admits ? 1 : 0);
      EXPECT_EQ(static_cast<bool>(gate.Enter()), c.admits);
    }
    if (closer.joinable()) closer.join();
  }
  // An empty pass (a closed gate refused it) admits nothing.
  replay::HostGate gate;
  gate.Close();
  replay::HostGate::Pass refused = gate.Enter();
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.Admit([] { ADD_FAILURE() << "ran under an empty pass"; }));
}

TEST(HostGateTest, DrainWaitsOnlyForPassesTakenBeforeIt) {
  replay::HostGate gate;
  std::promise<void> old_entered;
  std::promise<void> let_old_go;
  std::shared_future<void> let_old_go_future = let_old_go.get_future().share();
  std::thread old_sequence([&] {
    replay::HostGate::Pass pass = gate.Enter();
    old_entered.set_value();
    let_old_go_future.wait();
    // Nested passes of an old sequence belong to it.
    EXPECT_TRUE(gate.Admit([] {}));
  });
  old_entered.get_future().wait();
  std::atomic<bool> drained{false};
  std::thread drainer([&] {
    EXPECT_TRUE(gate.Drain());
    drained = true;
  });
  // A sequence begun after the drain started is admitted and not waited for.
  std::this_thread::sleep_for(20ms);
  replay::HostGate::Pass young = gate.Enter();
  EXPECT_TRUE(young);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(drained.load());
  let_old_go.set_value();
  old_sequence.join();
  drainer.join();
  EXPECT_TRUE(drained.load());
  // A caller inside a sequence of its own is told so: that sequence is still under way.
  EXPECT_FALSE(gate.Drain());
}

// Many threads hold passes at once, wherever the gate books each thread's: Drain and
// Close must wait for every one of them, and return only once the last is back. The
// holders let go one at a time, so a gate that overlooked any of them returns early.
TEST(HostGateTest, DrainAndCloseWaitForThePassesOfEveryThread) {
  constexpr int kHolders = 24;
  struct Case {
    const char* name;
    bool close;
  };
  for (const Case& c : {Case{"Drain", false}, Case{"Close", true}}) {
    SCOPED_TRACE(c.name);
    replay::HostGate gate;
    std::atomic<int> started{0};
    std::atomic<int> released{0};  // holders 0 .. released-1 may let go
    std::atomic<int> nested_refused{0};
    std::vector<std::thread> holders;
    for (int i = 0; i < kHolders; ++i) {
      holders.emplace_back([&, i] {
        replay::HostGate::Pass pass = gate.Enter();
        ++started;
        while (released.load() <= i) std::this_thread::yield();
        // A sequence under way runs to its end, closed gate or not.
        if (!gate.Admit([] {})) ++nested_refused;
      });
    }
    while (started.load() < kHolders) std::this_thread::yield();
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
      if (c.close) {
        gate.Close();
      } else {
        EXPECT_TRUE(gate.Drain());
      }
      returned = true;
    });
    for (int i = 0; i < kHolders; ++i) {
      std::this_thread::sleep_for(2ms);
      EXPECT_FALSE(returned.load()) << "returned with " << (kHolders - i) << " passes still out";
      released = i + 1;
    }
    for (std::thread& holder : holders) holder.join();
    waiter.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(nested_refused.load(), 0);
    EXPECT_EQ(static_cast<bool>(gate.Enter()), !c.close);
  }
}

}  // namespace
}  // namespace coretest
