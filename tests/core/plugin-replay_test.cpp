// The manager's start and stop against the fake host: subscriptions, its two fixed
// queries, the lines it logs, and how the core behaves when the host lacks a component.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue.h"
#include "plugin_fixture.h"
#include "replay_logic.h"

namespace coretest {
namespace {

// Every row of the catalogue, in its order (catalogue_test.cpp holds the rows to the
// contract's own list).
std::vector<int32_t> CatalogueIds() {
  std::vector<int32_t> ids;
  for (const replay::catalogue::HostMessage& message : replay::catalogue::kHostMessages) ids.push_back(message.id);
  return ids;
}
const std::vector<int32_t> kSubscribed = CatalogueIds();

class PluginEntryTest : public PluginFixture {};

// Tests that shape the host before the plug-in starts.
class PluginStartTest : public PluginFixture {
 protected:
  bool StartPluginInSetUp() const override { return false; }

  // Message 37 answered with "not live"; returns the delivered text or "".
  std::string LivingInfoRoundTrip() {
    CallbackRecorder recorder;
    const size_t index = signal().RequestCount();
    EXPECT_TRUE(SendRaw(37, "", 0, recorder.Callback()));
    WaitRequest(index);
    ZELK::GetLivingInfoRsp response;
    response.detail.presenterUid = 5;
    EXPECT_TRUE(Answer(index, response));
    if (!recorder.WaitFor(1)) return std::string();
    return recorder.Single();
  }
};

constexpr const char* kNotLiveText =
    R"({"is_living":false,"live_id":0,"presenter_uid":5,"start_time":0,"stream_url":"","valid":true})";

TEST_F(PluginEntryTest, InitSubscribesTheEightMessagesInOrderAndLogsInited) {
  std::vector<fakehost::FakeNotifyMgr::Subscription> registrations = env_->notify_mgr.Registrations();
  ASSERT_EQ(registrations.size(), kSubscribed.size());
  for (size_t i = 0; i < kSubscribed.size(); ++i) {
    EXPECT_EQ(registrations[i].id, kSubscribed[i]) << "registration " << i;
    EXPECT_EQ(registrations[i].handler, handler_) << "registration " << i;
  }
  std::vector<fakehost::LogLine> inited = logger().LinesWithText("Inited");
  ASSERT_EQ(inited.size(), 1u);
  EXPECT_EQ(inited[0].level, Zelk::LogLevelInfo);
  ExpectLoggedFrom("Inited", "CReplayMgr::InitPlugin", "plugin-replay.cpp");
  EXPECT_EQ(plugin_->GetPluginCode(), 32768u);
}

// The core looks up its three services first, then the manager the notification
// manager (to subscribe) and the logger; Release asks for the notification manager again.
TEST_F(PluginEntryTest, HostLookupsInOrder) {
  EXPECT_EQ(env_->host.Lookups(), (std::vector<std::string>{"iid_notifymgr", "iid_zelklog", "iid_livecore",
                                                             "iid_notifymgr", "iid_zelklog"}));
  ReleasePlugin();
  EXPECT_EQ(env_->host.Lookups().size(), 6u);
  EXPECT_EQ(env_->host.Lookups().back(), "iid_notifymgr");
}

TEST_F(PluginEntryTest, QueriesAnswerZeroWhateverTheArgument) {
  for (uint32_t query : {0u, 1u, 7u, 32768u, 0xFFFFFFFFu}) EXPECT_EQ(plugin_->HandlePluginQuery(query), 0u) << query;
}

TEST_F(PluginEntryTest, ReleaseUnregistersTheSameEightWithTheSameHandlerAndLogsReleased) {
  Zelk::IMessageHandler* handler = handler_;
  ReleasePlugin();
  std::vector<fakehost::FakeNotifyMgr::Subscription> unregistrations = env_->notify_mgr.Unregistrations();
  ASSERT_EQ(unregistrations.size(), kSubscribed.size());
  for (size_t i = 0; i < kSubscribed.size(); ++i) {
    EXPECT_EQ(unregistrations[i].id, kSubscribed[i]) << "unregistration " << i;
    EXPECT_EQ(unregistrations[i].handler, handler) << "unregistration " << i;
  }
  for (int32_t id : kSubscribed) EXPECT_EQ(env_->notify_mgr.HandlerFor(id), nullptr) << id;
  std::vector<fakehost::LogLine> released = logger().LinesWithText("Released");
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].level, Zelk::LogLevelInfo);
  ExpectLoggedFrom("Released", "CReplayMgr::Release", "plugin-replay.cpp");
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Inited", "Released"}));
}

TEST_F(PluginEntryTest, SecondInitRepeatsEveryStep) {
  ASSERT_TRUE(plugin_->InitPlugin(&env_->host));
  std::vector<fakehost::FakeNotifyMgr::Subscription> registrations = env_->notify_mgr.Registrations();
  ASSERT_EQ(registrations.size(), 2 * kSubscribed.size());
  for (size_t i = 0; i < registrations.size(); ++i) {
    EXPECT_EQ(registrations[i].id, kSubscribed[i % kSubscribed.size()]);
  }
  EXPECT_EQ(logger().CountText("Inited"), 2u);
  // The core was initialised again and still serves.
  CallbackRecorder recorder;
  ASSERT_TRUE(Send(37, "", recorder.Callback()));
  WaitRequest(0);
  ASSERT_TRUE(Answer(0, ZELK::GetLivingInfoRsp{}));
  EXPECT_TRUE(recorder.WaitFor(1));
}

// One manager at a time: while one is started, another one's InitPlugin is refused
// without a trace, and releasing that one leaves the started one serving. Once the
// started one is released, the other may start.
TEST_F(PluginEntryTest, SecondManagerIsRefusedWhileOneIsStarted) {
  const std::vector<std::string> lookups = env_->host.Lookups();
  Zelk::IPlugin* second = CreatePluginReplayInstance();
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->InitPlugin(&env_->host));
  EXPECT_EQ(env_->notify_mgr.Registrations().size(), kSubscribed.size());
  EXPECT_EQ(env_->host.Lookups(), lookups);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"Inited"});

  second->Release();
  EXPECT_TRUE(env_->notify_mgr.Unregistrations().empty());
  EXPECT_EQ(env_->host.Lookups(), lookups);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"Inited"});
  for (int32_t id : kSubscribed) EXPECT_EQ(env_->notify_mgr.HandlerFor(id), handler_) << id;

  // The started manager still answers, from the same core.
  CallbackRecorder recorder;
  ASSERT_TRUE(Send(37, "", recorder.Callback()));
  WaitRequest(0);
  ZELK::GetLivingInfoRsp response;
  response.detail.presenterUid = 5;
  ASSERT_TRUE(Answer(0, response));
  ASSERT_TRUE(recorder.WaitFor(1));
  EXPECT_EQ(recorder.Single(), kNotLiveText);

  // Refused once, started later: a manager is refused only while another is started.
  Zelk::IPlugin* third = CreatePluginReplayInstance();
  EXPECT_FALSE(third->InitPlugin(&env_->host));
  ReleasePlugin();
  ASSERT_TRUE(third->InitPlugin(&env_->host));
  plugin_ = third;
  handler_ = dynamic_cast<Zelk::IMessageHandler*>(third);
  EXPECT_EQ(env_->notify_mgr.HandlerFor(37), handler_);
  CallbackRecorder later;
  ASSERT_TRUE(Send(37, "", later.Callback()));
  WaitRequest(1);
  ASSERT_TRUE(Answer(1, response));
  ASSERT_TRUE(later.WaitFor(1));
  EXPECT_EQ(later.Single(), kNotLiveText);
}

TEST_F(PluginEntryTest, DestroyInstanceOfNullDoesNothing) {
  ReplayLogic::DestroyInstance(nullptr);
  CallbackRecorder recorder;
  ASSERT_TRUE(Send(37, "", recorder.Callback()));
  WaitRequest(0);
  ASSERT_TRUE(Answer(0, ZELK::GetLivingInfoRsp{}));
  EXPECT_TRUE(recorder.WaitFor(1));
}

TEST_F(PluginStartTest, NullHostIsRefusedAndReleaseStillDestroys) {
  Zelk::IPlugin* plugin = CreatePluginReplayInstance();
  ASSERT_NE(plugin, nullptr);
  EXPECT_FALSE(plugin->InitPlugin(nullptr));
  EXPECT_EQ(plugin->HandlePluginQuery(7), 0u);
  EXPECT_EQ(plugin->GetPluginCode(), 32768u);
  plugin->Release();
  EXPECT_TRUE(env_->notify_mgr.Registrations().empty());
  EXPECT_TRUE(env_->notify_mgr.Unregistrations().empty());
  EXPECT_TRUE(logger().Lines().empty());
  EXPECT_TRUE(env_->host.Lookups().empty());
  // A plug-in started properly afterwards works from a clean core.
  StartPlugin();
  EXPECT_EQ(LivingInfoRoundTrip(), kNotLiveText);
}

// A missing component, one of the wrong type, or one whose lookup raises, counts as absent.
enum class Absence { kMissing, kWrongType, kLookupRaises };

class MissingComponentTest : public PluginStartTest, public ::testing::WithParamInterface<Absence> {
 protected:
  void Remove(const char* id) {
    if (GetParam() == Absence::kLookupRaises) {
      env_->host.RaiseOnLookup(id);
      return;
    }
    env_->host.SetComponent(id, GetParam() == Absence::kMissing ? nullptr : &foreign_);
  }
  fakehost::ForeignComponent foreign_;
};

TEST_P(MissingComponentTest, NoLoggerMeansNoLinesAndNothingElseChanges) {
  Remove(fakehost::kLoggerId);
  StartPlugin();
  EXPECT_EQ(env_->notify_mgr.Registrations().size(), kSubscribed.size());
  EXPECT_EQ(LivingInfoRoundTrip(), kNotLiveText);
  // Failures and the barrage-soaring handlers log nothing either.
  ASSERT_TRUE(SendRaw(34, R"({"start_time":1,"end_time":2})", 0));
  WaitRequest(1);
  ASSERT_TRUE(AnswerError(1, 1, 1));
  ASSERT_TRUE(SendRaw(15047, nullptr, 0));
  ASSERT_TRUE(WaitForPoolIdle());
  ReleasePlugin();
  EXPECT_EQ(env_->notify_mgr.Unregistrations().size(), kSubscribed.size());
  EXPECT_TRUE(logger().Lines().empty()) << ::testing::PrintToString(LogTexts());
}

TEST_P(MissingComponentTest, NoNotifyManagerRegistersNothingAndAggregatesSayNotifyMgrNull) {
  Remove(fakehost::kNotifyMgrId);
  StartPlugin();
  EXPECT_TRUE(env_->notify_mgr.Registrations().empty());
  ExpectLoggedOnce("Inited", Zelk::LogLevelInfo);
  // The host can still reach the handler directly, and the other members are set.
  EXPECT_EQ(LivingInfoRoundTrip(), kNotLiveText);

  ASSERT_TRUE(SendRaw(38, "", 0));
  WaitRequest(1);
  ASSERT_TRUE(Answer(1, ZELK::GetLivingInfoRsp{}));
  ASSERT_TRUE(logger().WaitForText("notify_mgr_ null", kWait)) << ::testing::PrintToString(LogTexts());
  ExpectLoggedOnce("notify_mgr_ null", Zelk::LogLevelInfo);
  ExpectNotLogged("send all_replay_info");
  // The line comes after the result was collected.
  const std::vector<std::string> texts = LogTexts();
  EXPECT_EQ(texts.back(), "notify_mgr_ null");
  EXPECT_EQ(texts[texts.size() - 2], "not in living ,no need to request other info");
  EXPECT_TRUE(env_->notify_mgr.Notifications().empty());

  ReleasePlugin();
  EXPECT_TRUE(env_->notify_mgr.Unregistrations().empty());
  ExpectLoggedOnce("Released", Zelk::LogLevelInfo);
}

TEST_P(MissingComponentTest, NoLiveCoreIsLikeNoSignalService) {
  Remove(fakehost::kLiveCoreId);
  StartPlugin();
  struct Single {
    int32_t id;
    const char* params;
    const char* record;
  };
  const Single flows[] = {
      {34, R"({"start_time":1,"end_time":2})", "real_time_playback_info"},
      {35, R"({"start_time":1,"end_time":2,"interval":30})", "barrage_thermodynamic_info"},
      {36, R"({"start_time":1,"end_time":2})", "highlight_replay_info"},
      {37, "", "living_info"},
  };
  CallbackRecorder recorder;
  for (const Single& flow : flows) {
    SCOPED_TRACE(flow.id);
    logger().Clear();
    ASSERT_TRUE(Send(flow.id, flow.params, recorder.Callback()));
    ASSERT_TRUE(WaitForPoolIdle());
    ExpectLoggedOnce("signal is null", Zelk::LogLevelError);
    ExpectLoggedOnce(std::string(flow.record) + " invalid", Zelk::LogLevelInfo);
  }
  EXPECT_EQ(recorder.Count(), 0u);
  EXPECT_EQ(signal().RequestCount(), 0u);
  // The notification manager is there, so the all-info document still goes out.
  ASSERT_TRUE(Send(38, ""));
  ASSERT_TRUE(env_->notify_mgr.WaitForNotifications(1, kWait));
  nlohmann::json document = nlohmann::json::parse(env_->notify_mgr.Notifications()[0].text);
  EXPECT_EQ(document.at("data").at("valid"), false);
}

INSTANTIATE_TEST_SUITE_P(Absences, MissingComponentTest,
                         ::testing::Values(Absence::kMissing, Absence::kWrongType, Absence::kLookupRaises),
                         [](const auto& info) {
                           return std::string(info.param == Absence::kMissing     ? "Missing"
                                              : info.param == Absence::kWrongType ? "WrongType"
                                                                                  : "LookupRaises");
                         });

// The instance is created once even when many threads ask for it at the same moment.
TEST(ReplayLogicInstanceTest, ConcurrentFirstCallsYieldOneInstance) {
  constexpr int kThreads = 16;
  std::mutex mutex;
  std::condition_variable ready;
  int waiting = 0;
  bool go = false;
  std::vector<ReplayLogic*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        ++waiting;
        ready.notify_all();
        ready.wait(lock, [&] { return go; });
      }
      seen[i] = ReplayLogic::GetInstance();
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    ready.wait(lock, [&] { return waiting == kThreads; });
    go = true;
  }
  ready.notify_all();
  for (std::thread& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (int i = 1; i < kThreads; ++i) EXPECT_EQ(seen[i], seen[0]) << i;
  EXPECT_EQ(ReplayLogic::GetInstance(), seen[0]);
  ReplayLogic::DestroyInstance(seen[0]);
}

}  // namespace
}  // namespace coretest
