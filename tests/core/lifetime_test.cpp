// Release while work is in flight: queued tasks, tasks waiting for their replies, and
// replies racing the release. Once Release has returned nothing may reach the host —
// no log line, callback, notification, service lookup or request — and nothing may
// crash, also when the host tears its components down right away (these tests run
// under AddressSanitizer and ThreadSanitizer as well).
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugin_fixture.h"

namespace coretest {
namespace {

constexpr const char* kReleaseReturned = "TEST Release returned";

// A live core and login proxy that record every call into the journal, so a call made
// after Release shows up in the order of events.
class JournalingLoginProxy : public Zelk::ILoginProxy {
 public:
  explicit JournalingLoginProxy(fakehost::Environment& env) : env_(env) {}
  Zelk::UserIdentity* CreateUserId() override { return env_.login_proxy.CreateUserId(); }
  void ReleaseUserId(Zelk::UserIdentity* record) override { env_.login_proxy.ReleaseUserId(record); }
  uint64_t GetPresenterUid() override {
    env_.journal.Record("GetPresenterUid");
    return env_.login_proxy.GetPresenterUid();
  }

 private:
  fakehost::Environment& env_;
};

class JournalingLiveCore : public Zelk::ILiveCore {
 public:
  explicit JournalingLiveCore(fakehost::Environment& env) : env_(env), login_(env) {}
  zelksignal::ISignal* GetSignal() override {
    env_.journal.Record("GetSignal");
    return &env_.signal;
  }
  Zelk::ILoginProxy* GetLoginProxy() override {
    env_.journal.Record("GetLoginProxy");
    return &login_;
  }

 private:
  fakehost::Environment& env_;
  JournalingLoginProxy login_;
};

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
    live_core_ = std::make_unique<JournalingLiveCore>(*env_);
    env_->host.SetComponent(fakehost::kLiveCoreId, live_core_.get());
    StartPlugin();
  }
  void TearDown() override {
    PluginFixture::TearDown();
    live_core_.reset();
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

  std::unique_ptr<JournalingLiveCore> live_core_;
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
    live_core_.reset();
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
  live_core_.reset();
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
  EXPECT_EQ(env_->notify_mgr.Unregistrations().size(), 8u);
}

}  // namespace
}  // namespace coretest
