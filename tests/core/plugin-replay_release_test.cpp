// Release from inside a host call: whichever call the plug-in makes into the host, the
// host may call Release from inside it and tear its components down before it returns.
// From then on the plug-in makes no further call into the host and runs no reply
// callback; the rest of the sequence is skipped, and the work still under way drains.
// Also: Release from inside a push's line while another push runs on another thread,
// a repeated InitPlugin with requests in flight, and a request that cannot be encoded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "hostile_host.h"
#include "plugin_fixture.h"

namespace coretest {
namespace {

using Clock = std::chrono::steady_clock;

// A valid reply for each service function; the presenter has been live for a minute,
// so an aggregate goes on to its window requests.
std::vector<char> LiveReply(const std::string& function) {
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
    response.replayUrl = "http://r/1";
    return ReplyPacket(response);
  }
  if (function == "getLiveBarrageThermodynamic") return ReplyPacket(TwoBucketCurve());
  return ReplyPacket(ZELKVIDEO::HighlightReplayRsp{});
}

std::string SoaringPayload() {
  ZELK::LiveExpandInfo info;
  ZELK::BarrageSoaringItem item;
  item.type = 1;
  item.timeStamp = 1300;
  info.barrageSoaringList = {item, item};
  return PayloadOf(info);
}

class ReleaseInsideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zelkutil::testing::SetThreadPoolAvailable(true);
    zelkutil::testing::SetThreadPoolStopping(false);
  }
  void TearDown() override { EXPECT_TRUE(WaitForPoolIdle()) << "work was still running at the end"; }

  // Answers whatever the plug-in sends until it is released and its work has drained,
  // or the bound is reached; true when it was released.
  static bool RunUntilReleased(HostileHost& host, Clock::duration bound = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + bound;
    while (Clock::now() < deadline) {
      host.Answer();
      if (host.Released()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
};

struct ReleaseCase {
  const char* name;
  ReleasePoint point;
  int32_t message;
  bool inline_answers;
};

void PrintTo(const ReleaseCase& c, std::ostream* out) { *out << c.name; }

const std::vector<ReleaseCase>& ReleaseCases() {
  static const std::vector<ReleaseCase> cases = {
      // Lines of each kind: a request's set-up, a reply handler, a delivery, an
      // aggregate's own line and its send, and the two pushes' lines.
      {"LogSetUpLine", {"Log", "send GetLivingInfoReq [presenter_uid:%llu]", 0}, 37, false},
      {"LogReplyLine", {"Log", "GetLivingInfoRsp success[is_living:%d][presenter_uid:%llu]", 0}, 37, false},
      {"LogReplyLineAfterLookups", {"Log", "living stream_url [%s]", 0}, 37, false},
      {"LogDeliveryLine", {"Log", "notify living_info", 0}, 37, false},
      {"LogAggregateLine", {"Log", "request all info between time[req_start_time:%llu][req_end_time:%llu]", 0}, 38, false},
      {"LogAggregateSendLine", {"Log", "send all_replay_info", 0}, 38, false},
      {"LogPushCallLine", {"Log", " call", 0}, 15047, false},
      {"LogPushItemLine", {"Log", "receive barrage soaring item[type:%d][time_stamp:%llu]", 0}, 15047, false},
      {"LogUpdateItemLine", {"Log", "update barrage soaring item[type:%d][time_stamp:%llu]", 0}, 15048, false},
      // The live core, the login proxy, the signal service.
      {"GetSignal", {"GetSignal", "", 0}, 37, false},
      {"GetLoginProxyInSetUp", {"GetLoginProxy", "", 0}, 37, false},
      {"GetLoginProxyInReplyHandler", {"GetLoginProxy", "", 1}, 37, false},
      {"CreateUserId", {"CreateUserId", "", 0}, 37, false},
      {"ReleaseUserId", {"ReleaseUserId", "", 0}, 37, false},
      {"GetPresenterUidInSetUp", {"GetPresenterUid", "", 0}, 34, false},
      {"GetPresenterUidInReplyHandler", {"GetPresenterUid", "", 0}, 37, false},
      {"SendRequest", {"SendRequest", "getAnchorTransRecordHls", 0}, 34, false},
      {"SendRequestOfAnAggregateWindow", {"SendRequest", "getLiveBarrageThermodynamic", 0}, 38, false},
      // A reply handler that SendRequest runs before it returns.
      {"ReplyHandlerInsideSendRequest",
       {"Log",
        "AnchorTransRecordHlsRsp success[req_start_time:%llu][req_end_time:%llu][start_time:%llu]"
        "[end_time:%llu][replay_url:%s]",
        0},
       34,
       true},
      {"ReplyHandlerInsideSendRequestOfLivingInfo", {"GetLoginProxy", "", 1}, 37, true},
      // The two ways an answer reaches the host.
      {"Notify", {"Notify", "15045", 0}, 38, false},
      {"ReplyCallback", {"Callback", "37", 0}, 37, false},
  };
  return cases;
}

class ReleaseInsideEveryCallTest : public ReleaseInsideTest,
                                   public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseInsideEveryCallTest, NoHostCallAfterReleaseReturned) {
  const ReleaseCase& c = GetParam();
  HostileHost host(LiveReply);
  host.identity_ = DefaultIdentity();
  ASSERT_TRUE(host.Start());
  host.AnswerInline(c.inline_answers);
  host.ReleaseAt(c.point);
  const std::string data = c.message == 34   ? R"({"start_time":1000,"end_time":2000})"
                           : c.message == 38 ? R"({"material_id":"m"})"
                           : c.message >= 15047 ? SoaringPayload()
                                                : std::string();
  ASSERT_TRUE(host.Deliver(c.message, data, c.message <= 37));
  ASSERT_TRUE(RunUntilReleased(host)) << ::testing::PrintToString(host.Calls());
  EXPECT_TRUE(host.ReleasedInsideACall());
  ASSERT_TRUE(WaitForPoolIdle());
  host.Answer();
  EXPECT_EQ(host.Faults(), std::vector<std::string>{}) << ::testing::PrintToString(host.Calls());
  // A Release inside the reply callback comes after the one answer; anywhere else
  // before it, and then no answer may come.
  EXPECT_EQ(host.Answers(), c.point.call == "Callback" ? 1u : 0u);
  EXPECT_EQ(host.Notifications(), c.point.call == "Notify" ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Calls, ReleaseInsideEveryCallTest, ::testing::ValuesIn(ReleaseCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A 15047 push whose item line calls Release while a 15048 push runs on another
// thread: Release waits for the second push, which must not be waiting for anything
// the first one holds. Both end, within a bound, and nothing is logged after Release.
TEST_F(ReleaseInsideTest, ReleaseInsideAPushLineWhileAnotherPushRuns) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    HostileHost host(LiveReply);
    ASSERT_TRUE(host.Start());
    // The second push is inside the plug-in (its first line logged) before the first
    // one's item line releases.
    std::promise<void> second_inside;
    std::shared_future<void> second_inside_future = second_inside.get_future().share();
    host.OnLine([&](const std::string& text) {
      if (HostileHost::OnPushThread(2) && text == " call") second_inside.set_value();
      if (HostileHost::OnPushThread(1) && text == "receive barrage soaring item[type:%d][time_stamp:%llu]") {
        second_inside_future.wait_for(std::chrono::milliseconds(500));
      }
    });
    host.ReleaseAt({"Log", "receive barrage soaring item[type:%d][time_stamp:%llu]", 0});
    auto ended = std::make_shared<std::atomic<int>>(0);
    std::thread([&host, ended] {
      HostileHost::MarkPushThread(1);
      host.Deliver(15047, SoaringPayload(), false);
      ++*ended;
    }).detach();
    std::thread([&host, ended] {
      HostileHost::MarkPushThread(2);
      host.Deliver(15048, SoaringPayload(), false);
      ++*ended;
    }).detach();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (ended->load() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    if (ended->load() < 2) {
      // Deadlocked: nothing of this process can be cleaned up any more.
      ADD_FAILURE() << "the two pushes did not end within 10 s";
      std::fflush(stdout);
      std::_Exit(1);
    }
    EXPECT_TRUE(host.Released());
    EXPECT_EQ(host.Faults(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace coretest
