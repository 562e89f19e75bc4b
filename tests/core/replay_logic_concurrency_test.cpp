// Many host threads delivering every kind of message at once, with the signal service
// answering on its own thread or inside SendRequest itself. Every request must be
// answered exactly once, to its own caller, with no data race (run under TSan too).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plugin_fixture.h"

namespace coretest {
namespace {

// Both delivery modes share this responder, and it may run on whichever thread sends. It works
// only on its argument and locals, so no lock is needed; a static or shared response object would
// itself be a data race.
std::optional<fakehost::FakeSignal::Reply> AnswerFor(const fakehost::FakeSignal::Request& request) {
  if (request.function == "getLivingInfo") {
    ZELK::GetLivingInfoRsp response;
    response.isLiving = 1;
    response.detail.startTime = static_cast<int32_t>(std::time(nullptr)) - 600;
    response.detail.streamInfoList.resize(2);
    response.detail.streamInfoList[0].cdnType = "ZELK";
    response.detail.streamInfoList[1].streamName = "s";
    return fakehost::FakeSignal::Reply::Bytes(ReplyPacket(response));
  }
  if (request.function == "getAnchorTransRecordHls") {
    // Echo the requested start so each caller can recognise its own answer.
    ZELKVIDEO::AnchorTransRecordHlsReq sent = DecodeRequest<ZELKVIDEO::AnchorTransRecordHlsReq>(request);
    ZELKVIDEO::AnchorTransRecordHlsRsp response;
    response.startTime = sent.startTime;
    response.replayUrl = "r";
    return fakehost::FakeSignal::Reply::Bytes(ReplyPacket(response));
  }
  if (request.function == "getLiveBarrageThermodynamic") {
    ZELKVIDEO::LiveBarrageThermodynamicRsp response;
    response.items.resize(3);
    return fakehost::FakeSignal::Reply::Bytes(ReplyPacket(response));
  }
  // Reached by every function name not matched above, so an unlisted one also gets a default
  // highlight reply.
  ZELKVIDEO::HighlightReplayRsp response;
  return fakehost::FakeSignal::Reply::Bytes(ReplyPacket(response));
}

class ConcurrencyTest : public PluginFixture,
                        public ::testing::WithParamInterface<fakehost::FakeSignal::Delivery> {};

TEST_P(ConcurrencyTest, EveryMessageKindFromManyHostThreads) {
  signal().SetResponder(AnswerFor, GetParam());
  constexpr int kThreads = 4;
  constexpr int kRounds = 12;
  // One playback recorder per thread, so an answer handed to the wrong caller lands in the wrong
  // recorder. The vector is sized before any thread starts and must not grow while they hold
  // references into it.
  std::vector<CallbackRecorder> playback(kThreads);
  CallbackRecorder others;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it; the rest goes by reference and stays
    // alive until the joins below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Starts are unique across the test: thread 0 asks for 1000 to 1011, thread 3 for 4000 to
        // 4011. The ranges stay apart only while kRounds is at most 1000.
        const std::string start = std::to_string(1000 * (t + 1) + round);
        Send(34, "{\"start_time\":" + start + ",\"end_time\":99999}", playback[t].Callback());
        Send(35, R"({"start_time":1000,"end_time":5000,"interval":30})", others.Callback());
        Send(36, R"({"start_time":0,"end_time":5000})", others.Callback());
        Send(37, "", others.Callback());
        // Messages 38 and 39 are sent without a callback; their answers are counted at the notify
        // manager instead.
        Send(38, R"({"material_id":"m"})");
        Send(39, R"({"material_id":"m","req_start_time":1,"req_end_time":2})");
        ZELK::LiveExpandInfo info;
        info.barrageSoaringList.resize(1);
        info.barrageSoaringList[0].timeStamp = 100 + round;
        // Even rounds push 15047 and odd ones 15048, six of each per thread, while other threads
        // have highlight requests under way.
        Send(round % 2 == 0 ? 15047 : 15048, PayloadOf(info));
      }
    });
  }
  // Joining proves only that everything was sent. Answers may still be outstanding, hence the
  // waits that follow.
  for (std::thread& thread : threads) thread.join();

  // 4 threads times 12 rounds is 48 messages of each kind: 144 answers in `others` (35, 36 and 37)
  // and 96 notifications (38 and 39).
  constexpr size_t kPerKind = static_cast<size_t>(kThreads) * kRounds;
  for (int t = 0; t < kThreads; ++t) {
    // Fatal on purpose: the check of `starts[round]` further down indexes kRounds entries.
    ASSERT_TRUE(playback[t].WaitFor(kRounds)) << t << ": " << playback[t].Count();
  }
  ASSERT_TRUE(others.WaitFor(3 * kPerKind)) << others.Count();
  ASSERT_TRUE(env_->notify_mgr.WaitForNotifications(2 * kPerKind, kWait))
      << env_->notify_mgr.Notifications().size();
  ASSERT_TRUE(WaitForPoolIdle());

  // Each playback answer went to the thread that asked for that window.
  for (int t = 0; t < kThreads; ++t) {
    std::vector<uint64_t> starts;
    for (const std::string& text : playback[t].Texts()) {
      const nlohmann::json record = nlohmann::json::parse(text);
      // The responder echoed the start it was sent, so a mismatch means a reply was paired with
      // another request's parameters.
      EXPECT_EQ(record.at("start_time"), record.at("req_start_time")) << text;
      starts.push_back(record.at("req_start_time").get<uint64_t>());
    }
    // Answers arrive in any order. Once sorted, thread 1 must hold exactly 2000 to 2011, so a
    // lost, doubled or foreign answer breaks the sequence.
    std::sort(starts.begin(), starts.end());
    for (int round = 0; round < kRounds; ++round) {
      EXPECT_EQ(starts[round], static_cast<uint64_t>(1000 * (t + 1) + round));
    }
  }
  size_t all = 0;
  size_t update = 0;
  for (const fakehost::FakeNotifyMgr::Notification& note : env_->notify_mgr.Notifications()) {
    const nlohmann::json document = nlohmann::json::parse(note.text);
    EXPECT_EQ(document.at("data").at("valid"), true) << note.text;
    if (note.id == 15045) ++all;
    if (note.id == 15046) ++update;
  }
  EXPECT_EQ(all, kPerKind);
  EXPECT_EQ(update, kPerKind);
  // Every request answered once; every identity record handed back once.
  EXPECT_EQ(signal().PendingCount(), 0u);
  EXPECT_TRUE(env_->login_proxy.AllReleasedOnce());
  // Message 38 fetches living info too but does not log this line, so the count is 48 and not 96.
  EXPECT_EQ(logger().CountText("notify living_info"), kPerKind);
  EXPECT_EQ(logger().CountText("notify real_time_playback_info"), kPerKind);
}

INSTANTIATE_TEST_SUITE_P(Deliveries, ConcurrencyTest,
                         ::testing::Values(fakehost::FakeSignal::Delivery::kResponderThread,
                                           fakehost::FakeSignal::Delivery::kInline),
                         [](const auto& info) {
                           return std::string(info.param == fakehost::FakeSignal::Delivery::kInline
                                                  ? "InsideSendRequest"
                                                  : "ResponderThread");
                         });

}  // namespace
}  // namespace coretest
