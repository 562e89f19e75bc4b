// Release from inside a host call: whichever call the plug-in makes into the host, the
// host may call Release from inside it and tear its components down before it returns.
// From then on the plug-in makes no further call into the host and runs no reply
// callback; the rest of the sequence is skipped, and the work still under way drains.
// Also: Release from inside a push's line while another push runs on another thread,
// a repeated InitPlugin with requests in flight, and a request that cannot be encoded.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <random>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <map>
#include <mutex>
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
  // What is still waiting for a reply gets a lost one, as from a torn-down service.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline && !(host.Answer(true) == 0 && WaitForPoolIdle(20ms))) {
  }
  ASSERT_TRUE(WaitForPoolIdle());
  EXPECT_EQ(host.Faults(), std::vector<std::string>{}) << ::testing::PrintToString(host.Calls());
  // A Release inside the reply callback comes after the one answer; anywhere else
  // before it, and then no answer may come.
  EXPECT_EQ(host.Answers(), c.point.call == "Callback" ? 1u : 0u);
  EXPECT_EQ(host.Notifications(), c.point.call == "Notify" ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Calls, ReleaseInsideEveryCallTest, ::testing::ValuesIn(ReleaseCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every host call of every flow, one after the other: a run without Release books the
// calls a message makes (after a push, so the barrage-soaring merge speaks too, with a
// highlight in the window), then each of them in turn is the one the host releases
// from inside, with the host torn down right after. Answers come later and inline.
TEST_F(ReleaseInsideTest, ReleaseInsideEachHostCallOfEachFlow) {
  const auto reply = [](const std::string& function) {
    if (function != "getHighlightReplay") return LiveReply(function);
    ZELKVIDEO::HighlightReplayRsp response;
    response.anchorNick = "a\xFF";
    response.items.resize(2);
    response.items[0].eventTime = 1500;
    response.items[0].title = "t";
    response.items[1].eventTime = 5000;
    return ReplyPacket(response);
  };
  struct Message {
    int32_t id;
    std::string data;
  };
  const Message messages[] = {
      {34, R"({"start_time":1000,"end_time":2000})"},
      {35, R"({"start_time":1000,"end_time":2000,"interval":30})"},
      {36, R"({"start_time":1000,"end_time":2000})"},
      {37, ""},
      {38, R"({"material_id":"m"})"},
      {39, R"({"material_id":"m","req_start_time":1000,"req_end_time":2000})"},
  };
  size_t points_tried = 0;
  for (const bool inline_answers : {false, true}) {
    for (const Message& m : messages) {
      // The calls the message makes when nothing releases.
      std::vector<std::string> calls;
      {
        HostileHost host(reply);
        host.identity_ = DefaultIdentity();
        ASSERT_TRUE(host.Start());
        host.AnswerInline(inline_answers);
        ASSERT_TRUE(host.Deliver(15047, SoaringPayload(), false));
        ASSERT_TRUE(host.Deliver(m.id, m.data, m.id <= 37));
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline && !(host.Answer() == 0 && WaitForPoolIdle(20ms))) {
        }
        ASSERT_TRUE(WaitForPoolIdle());
        calls = host.Calls();
        host.ReleaseNow();
        ASSERT_EQ(host.Faults(), std::vector<std::string>{});
      }
      std::map<std::string, int> seen;
      for (const std::string& call : calls) {
        if (call == "Log Inited") continue;  // InitPlugin's own line, before any message
        const size_t space = call.find(' ');
        ReleasePoint point{call.substr(0, space), call.substr(space + 1), seen[call]++};
        SCOPED_TRACE(std::to_string(m.id) + (inline_answers ? " inline: " : ": ") + call + " #" +
                     std::to_string(point.occurrence));
        HostileHost host(reply);
        host.identity_ = DefaultIdentity();
        ASSERT_TRUE(host.Start());
        host.AnswerInline(inline_answers);
        host.ReleaseAt(point);
        if (host.Deliver(15047, SoaringPayload(), false)) host.Deliver(m.id, m.data, m.id <= 37);
        ASSERT_TRUE(RunUntilReleased(host)) << ::testing::PrintToString(host.Calls());
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline && !(host.Answer(true) == 0 && WaitForPoolIdle(20ms))) {
        }
        ASSERT_TRUE(WaitForPoolIdle());
        EXPECT_EQ(host.Faults(), std::vector<std::string>{}) << ::testing::PrintToString(host.Calls());
        EXPECT_LE(host.Answers(), point.call == "Callback" ? 1u : 0u);
        ++points_tried;
      }
    }
  }
  std::printf("release inside each host call: %zu points\n", points_tried);
}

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

// A repeated InitPlugin while requests run: each host call reads the component set
// once, and InitPlugin returns only when no call begun with the old set is under way
// (ThreadSanitizer sees the publication race otherwise).
// The sender could deliver everything before the main thread is first scheduled, so
// the messages go in ten runs, and a run does not end before an InitPlugin has begun
// since the one before it ended: on any schedule, inits fall among the deliveries and
// the requests they started.
TEST_F(ReleaseInsideTest, RepeatedInitPluginWhileRequestsRun) {
  constexpr int kMessages = 1500;
  constexpr int kRuns = 10;
  HostileHost host(LiveReply);
  host.identity_ = DefaultIdentity();
  ASSERT_TRUE(host.Start());
  host.AnswerInline(true);
  std::mutex inits_mutex;
  std::condition_variable init_begun;
  int inits = 0;
  int runs_with_an_init = 0;
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    int begun_before = [&] {
      std::lock_guard<std::mutex> lock(inits_mutex);
      return inits;
    }();
    for (int i = 1; i <= kMessages; ++i) {
      host.Deliver(37, "", true);
      if (i % (kMessages / kRuns) != 0) continue;
      std::unique_lock<std::mutex> lock(inits_mutex);
      if (init_begun.wait_for(lock, std::chrono::seconds(30), [&] { return inits > begun_before; })) {
        ++runs_with_an_init;
      } else {
        ADD_FAILURE() << "no InitPlugin began within 30 s up to message " << i;
      }
      begun_before = inits;
    }
    stop = true;
  });
  while (!stop.load()) {
    {
      std::lock_guard<std::mutex> lock(inits_mutex);
      ++inits;
    }
    init_begun.notify_all();
    EXPECT_TRUE(host.InitAgain());
  }
  sender.join();
  ASSERT_TRUE(WaitForPoolIdle());
  EXPECT_EQ(runs_with_an_init, kRuns);
  std::printf("repeated InitPlugin: %d calls among %d requests\n", inits, kMessages);
  // Every request was answered exactly once: nothing was released before its answer.
  EXPECT_EQ(host.Answers(), static_cast<size_t>(kMessages));
  host.ReleaseNow();
  EXPECT_EQ(host.Faults(), std::vector<std::string>{});
}

// An identity text over the codec's string limit: the living-info request cannot be
// encoded. It is a failed request like any other: one error line, no "send" line, no
// request, the default record; 38 sends its document with the living info invalid.
TEST_F(ReleaseInsideTest, RequestThatCannotBeEncodedIsAFailedRequest) {
  HostileHost host(LiveReply);
  host.identity_ = DefaultIdentity();
  host.identity_.text1.assign(104857601, 'x');
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(host.Deliver(37, "", true));
  ASSERT_TRUE(host.Deliver(38, R"({"material_id":"m"})", false));
  ASSERT_TRUE(WaitForPoolIdle(std::chrono::seconds(60)));
  host.Answer();
  ASSERT_TRUE(WaitForPoolIdle());
  const std::vector<std::string> calls = host.Calls();
  const auto count = [&](const std::string& call) {
    return std::count(calls.begin(), calls.end(), call);
  };
  EXPECT_EQ(count("Log encode GetLivingInfoReq exception"), 2);
  EXPECT_EQ(count("Log send GetLivingInfoReq [presenter_uid:%llu]"), 0);
  EXPECT_EQ(count("SendRequest getLivingInfo"), 0);
  EXPECT_EQ(count("Log living_info invalid"), 2);  // the task of 37, the aggregate of 38
  EXPECT_EQ(count("Log all_replay_info invalid"), 1);
  EXPECT_EQ(count("Notify 15045"), 1);
  EXPECT_EQ(host.Answers(), 0u);
  // Every identity record went back to the host.
  EXPECT_EQ(count("CreateUserId "), count("ReleaseUserId "));
  host.ReleaseNow();
  EXPECT_EQ(host.Faults(), std::vector<std::string>{});
}

// A host call that raises (the host interfaces promise nothing else): the request it
// belongs to is a failed request with a line, and the answer that 38 owes goes out.
TEST_F(ReleaseInsideTest, AHostCallThatRaisesEndsAsAFailedRequestWithALine) {
  struct Case {
    const char* name;
    ReleasePoint raise;
    int32_t message;
    std::vector<std::string> lines;  // in this order, among the others
    size_t answers;
    size_t notifications;
  };
  const Case cases[] = {
      {"GetSignal", {"GetSignal", "", 0}, 37, {"request exception", "living_info invalid"}, 0, 0},
      {"CreateUserId", {"CreateUserId", "", 0}, 37, {"request exception", "living_info invalid"}, 0, 0},
      {"SendRequest", {"SendRequest", "getLivingInfo", 0}, 37, {"request exception", "living_info invalid"}, 0, 0},
      {"GetPresenterUid", {"GetPresenterUid", "", 0}, 34,
       {"request exception", "real_time_playback_info invalid"}, 0, 0},
      {"GetLoginProxyInReplyHandler", {"GetLoginProxy", "", 1}, 37,
       {"decode GetLivingInfoRsp exception", "living_info invalid"}, 0, 0},
      {"ReplyCallback", {"Callback", "37", 0}, 37, {"notify living_info", "task exception"}, 1, 0},
      {"GetSignalOfAnAggregate", {"GetSignal", "", 0}, 38,
       {"request exception", "living_info invalid", "all_replay_info invalid", "send all_replay_info"}, 0, 1},
      {"SendRequestOfAnAggregateWindow", {"SendRequest", "getLiveBarrageThermodynamic", 0}, 38,
       {"request exception", "barrage_thermodynamic_info invalid", "send all_replay_info"}, 0, 1},
      {"Notify", {"Notify", "15045", 0}, 38, {"send all_replay_info", "task exception"}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileHost host(LiveReply);
    host.identity_ = DefaultIdentity();
    ASSERT_TRUE(host.Start());
    host.RaiseAt(c.raise);
    ASSERT_TRUE(host.Deliver(c.message, c.message == 34   ? R"({"start_time":1000,"end_time":2000})"
                                        : c.message == 38 ? R"({"material_id":"m"})"
                                                          : "",
                             c.message != 38));
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline && !(host.Answer() == 0 && WaitForPoolIdle(20ms))) {
    }
    ASSERT_TRUE(WaitForPoolIdle());
    std::vector<std::string> lines;
    for (const std::string& call : host.Calls()) {
      if (call.rfind("Log ", 0) == 0) lines.push_back(call.substr(4));
    }
    size_t at = 0;
    for (const std::string& line : c.lines) {
      const auto found = std::find(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end(), line);
      ASSERT_NE(found, lines.end()) << "\"" << line << "\" in order, in " << ::testing::PrintToString(lines);
      at = static_cast<size_t>(found - lines.begin()) + 1;
    }
    EXPECT_EQ(host.Answers(), c.answers);
    EXPECT_EQ(host.Notifications(), c.notifications);
    host.ReleaseNow();
    EXPECT_EQ(host.Faults(), std::vector<std::string>{});
  }
}

// A line that raises where nothing of a request is at stake (the start, the stop, a
// push): it stays inside the plug-in. InitPlugin still starts it, a push still stores its
// moments (the highlight answer that follows merges them), and Release still closes the
// door and returns, so another manager may start after it.
struct RaisingLine {
  const char* name;
  ReleasePoint raise;
  int32_t push;  // 0: none
};

void PrintTo(const RaisingLine& line, std::ostream* out) { *out << line.name; }

class RaisingLineTest : public ReleaseInsideTest, public ::testing::WithParamInterface<RaisingLine> {};

TEST_P(RaisingLineTest, NeverReachesTheHost) {
  const RaisingLine& c = GetParam();
  {
    HostileHost host(LiveReply);
    host.identity_ = DefaultIdentity();
    host.RaiseAt(c.raise);
    bool started = false;
    EXPECT_NO_THROW(started = host.Start());
    ASSERT_TRUE(started);
    if (c.push != 0) {
      EXPECT_NO_THROW(EXPECT_TRUE(host.Deliver(c.push, SoaringPayload(), false)));
      // Both moments (1300 - 60 s) lie inside the window.
      ASSERT_TRUE(host.Deliver(36, R"({"start_time":1000,"end_time":2000})", true));
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      while (Clock::now() < deadline && !(host.Answer() == 0 && WaitForPoolIdle(20ms))) {
      }
      ASSERT_TRUE(WaitForPoolIdle());
      const std::vector<std::string> calls = host.Calls();
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "Log add barrage soaring[time_stamp:%llu]"), 2)
          << ::testing::PrintToString(calls);
      EXPECT_EQ(host.Answers(), 1u);
      // The payload decoded: a line that raised is no decoding failure.
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "Log  catch"), 0);
    }
    EXPECT_NO_THROW(host.ReleaseNow());
    EXPECT_TRUE(host.RaiseFired());
    EXPECT_EQ(host.Faults(), std::vector<std::string>{});
  }
  // The door is closed and the core let go: a new manager starts.
  HostileHost next(LiveReply);
  EXPECT_TRUE(next.Start());
  next.ReleaseNow();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RaisingLineTest,
    ::testing::Values(
        RaisingLine{"Inited", {"Log", "Inited", 0}, 0},
        RaisingLine{"FirstLineOfAPush", {"Log", " call", 0}, 15047},
        RaisingLine{"ItemLineOfAPush", {"Log", "receive barrage soaring item[type:%d][time_stamp:%llu]", 0}, 15047},
        RaisingLine{"LastItemLineOfAnUpdate", {"Log", "update barrage soaring item[type:%d][time_stamp:%llu]", 1},
                    15048},
        RaisingLine{"Released", {"Log", "Released", 0}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The guarantee as a whole, on a host that varies everything it may: messages of every
// kind from several threads, answers inline or later, Release from inside a randomly
// chosen host call, repeated InitPlugin, raising and re-entrant reply callbacks, a host
// lookup that raises, replies with invalid UTF-8, requests that cannot be encoded. The ledger: no call
// and no callback after Release returned, no message answered twice, every request
// answered exactly once when Release came only after the work had drained, and every
// run ends within its bound.
//   REPLAY_RANDOM_HOST_SEED  the seed (default: from the clock; printed either way)
//   REPLAY_RANDOM_HOST_RUNS  the number of runs (default 150)
TEST_F(ReleaseInsideTest, RandomisedHost) {
  const char* seed_text = std::getenv("REPLAY_RANDOM_HOST_SEED");
  const uint64_t seed = seed_text != nullptr && *seed_text != 0
                            ? std::strtoull(seed_text, nullptr, 0)
                            : static_cast<uint64_t>(Clock::now().time_since_epoch().count());
  const char* runs_text = std::getenv("REPLAY_RANDOM_HOST_RUNS");
  const int runs = runs_text != nullptr && *runs_text != 0 ? std::atoi(runs_text) : 150;
  std::printf("random host: seed %llu (REPLAY_RANDOM_HOST_SEED to replay), %d runs\n",
              static_cast<unsigned long long>(seed), runs);
  std::mt19937_64 random(seed);
  const std::vector<ReleasePoint> points = [] {
    std::vector<ReleasePoint> all;
    for (const ReleaseCase& c : ReleaseCases()) all.push_back(c.point);
    for (const char* call : {"Log", "GetSignal", "GetLoginProxy", "CreateUserId", "ReleaseUserId",
                             "GetPresenterUid", "SendRequest", "Notify", "Callback"}) {
      all.push_back({call, "", 0});
    }
    return all;
  }();
  const int32_t kinds[] = {34, 35, 36, 37, 38, 39, 15047, 15048};
  uint64_t messages = 0, released_inside = 0, drained_runs = 0, answers = 0, huge_runs = 0;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run));
    HostileHost host([&, bad = random() % 4 == 0](const std::string& function) {
      std::vector<char> reply = LiveReply(function);
      if (!bad || function != "getAnchorTransRecordHls") return reply;
      ZELKVIDEO::AnchorTransRecordHlsRsp response;
      response.replayUrl = "http://r/\xE0\xA0\x41\xFF";
      return ReplyPacket(response);
    });
    host.identity_ = DefaultIdentity();
    ASSERT_TRUE(host.Start());
    host.AnswerInline(random() % 3 == 0);
    host.ThrowingCallbacks(random() % 4 == 0);
    host.ReentrantCallbacks(random() % 4 == 0);
    if (random() % 4 == 0) {
      static const char* const kRaising[] = {"GetSignal", "GetLoginProxy", "CreateUserId", "GetPresenterUid",
                                             "SendRequest", "Notify"};
      host.RaiseAt({kRaising[random() % 6], "", static_cast<int>(random() % 3)});
    }
    // Now and then one request that cannot be encoded (it costs 100 MiB, so only one).
    const bool huge = random() % 10 == 0;
    if (huge) host.HugeIdentities(1);
    const bool release_inside = random() % 4 != 0;
    ReleasePoint point = points[random() % points.size()];
    point.occurrence = static_cast<int>(random() % 3);
    if (release_inside) host.ReleaseAt(point);
    const int threads = 1 + static_cast<int>(random() % 3);
    const int per_thread = 4 + static_cast<int>(random() % 12);
    std::vector<uint64_t> thread_seeds;
    for (int t = 0; t < threads; ++t) thread_seeds.push_back(random());
    std::atomic<uint64_t> sent{0}, with_callback{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t) {
      senders.emplace_back([&, t] {
        std::mt19937_64 mine(thread_seeds[static_cast<size_t>(t)]);
        for (int i = 0; i < per_thread; ++i) {
          const int32_t id = kinds[mine() % 8];
          const std::string data = id == 34 || id == 36 ? R"({"start_time":1000,"end_time":2000})"
                                   : id == 35 ? R"({"start_time":1000,"end_time":2000,"interval":30})"
                                   : id == 38 ? R"({"material_id":"m"})"
                                   : id == 39 ? R"({"material_id":"m","req_start_time":1000,"req_end_time":2000})"
                                   : id >= 15047 ? SoaringPayload()
                                                 : std::string();
          const bool callback = id <= 37 && mine() % 5 != 0;
          if (!host.Deliver(id, data, callback)) break;
          ++sent;
          // 36 may be invalid (no highlight in its window): only 34, 35 and 37 must answer.
          if (callback && id != 36) ++with_callback;
          if (mine() % 8 == 0) host.InitAgain();
        }
      });
    }
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (std::thread& sender : senders) sender.join();
    while (Clock::now() < deadline) {
      const size_t answered = host.Answer();
      if (answered == 0 && WaitForPoolIdle(std::chrono::milliseconds(20)) && host.Answer() == 0) break;
    }
    ASSERT_LT(Clock::now(), deadline) << "the run did not end within its bound";
    const bool released_before_drain = host.Released();
    if (!released_before_drain) {
      ++drained_runs;
      // Nothing was released before any answer: each request answered exactly once,
      // raising callbacks included (they raise after they were called).
      // A living info that could not be encoded, or a request whose host lookup raised,
      // is a failed request and answers nothing.
      EXPECT_GE(host.Answers() + (huge ? 1 : 0) + (host.RaiseFired() ? 1 : 0), with_callback.load());
      host.ReleaseNow();
    }
    // A bound against a hang, not a figure: a request that cannot be encoded copies
    // 100 MiB, which takes seconds under a sanitizer on a loaded two-core machine.
    ASSERT_TRUE(WaitForPoolIdle(std::chrono::seconds(60)));
    host.Answer();
    if (host.ReleasedInsideACall()) ++released_inside;
    messages += sent.load();
    if (huge) ++huge_runs;
    answers += host.Answers();
    EXPECT_EQ(host.Faults(), std::vector<std::string>{});
    if (HasFailure()) break;
  }
  std::printf("random host: %d runs, %llu messages, %llu answers, %llu releases inside a host call, "
              "%llu runs drained before Release, %llu with a request that cannot be encoded, %zu failed checks\n",
              runs, static_cast<unsigned long long>(messages), static_cast<unsigned long long>(answers),
              static_cast<unsigned long long>(released_inside), static_cast<unsigned long long>(drained_runs),
              static_cast<unsigned long long>(huge_runs),
              static_cast<size_t>(
                  ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count()));
}

}  // namespace
}  // namespace coretest
