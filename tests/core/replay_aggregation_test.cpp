// The two aggregate documents (messages 38 and 39) through the message handler: the
// all-replay-info window (two-hour limit, current time for an end of 0), the living
// check, which parts a failure leaves default, the barrage-soaring merge, a host without
// a notification manager, and proof that the three window requests are in flight
// together.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin_fixture.h"
#include "protocol/anchor_trans_record_messages.h"
#include "protocol/live_expand_info.h"
#include "protocol/living_info_messages.h"
#include "protocol/video_messages.h"

namespace coretest {
namespace {

using fakehost::FakeSignal;
using Reply = fakehost::FakeSignal::Reply;

constexpr int kInfo = Zelk::LogLevelInfo;
// The broadcast start that the default Service reports; the windows of most tests are offsets from
// it. It fits a signed 32-bit field, so Low32 leaves it unchanged.
constexpr uint64_t kLivingStart = 1600000000;

// These four names are both the keys by which Serve picks a reply and the expected values when the
// order of requests is checked.
const char kLivingFunction[] = "getLivingInfo";
const char kPlaybackFunction[] = "getAnchorTransRecordHls";
const char kCurveFunction[] = "getLiveBarrageThermodynamic";
const char kHighlightFunction[] = "getHighlightReplay";

// The parts of a document as they are when nothing was stored in them.
const char kDefaultPlayback[] =
    "{\"end_time\":0,\"height\":0,\"replay_url\":\"\",\"req_end_time\":0,\"req_start_time\":0,"
    "\"start_time\":0,\"valid\":false,\"width\":0}";
// Keys are in alphabetical order with no spaces, as the JSON library's dump() writes them, so the
// text can be compared with the dump of one part or pasted into the text of a whole document.
const char kDefaultCurve[] =
    "{\"barrage_list\":[],\"has_max_barrage\":false,\"interval\":0,\"max_barrage_count\":0,"
    "\"max_barrage_index\":0,\"req_end_time\":0,\"req_start_time\":0,\"valid\":false}";
const char kDefaultHighlights[] =
    "{\"anchor_nick\":\"\",\"anchor_uid\":0,\"highlight_list\":[],\"live_id\":0,\"req_end_time\":0,"
    "\"req_start_time\":0,\"valid\":false}";
// valid is false here. A presenter who is simply not live gives is_living false with valid true,
// which is how the tests tell a failed request from a negative answer.
const char kDefaultLiving[] =
    "{\"is_living\":false,\"live_id\":0,\"presenter_uid\":0,\"start_time\":0,\"stream_url\":\"\","
    "\"valid\":false}";

// Whole seconds of the system clock. A test reads it before and after a run to bracket the time
// that the plug-in read itself.
uint64_t NowSeconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// Drops the upper 32 bits and reads the rest as signed, as the 32-bit time fields carry it:
// 4294967301 becomes 5 and 2147483648 becomes -2147483648.
int32_t Low32(uint64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// The id, start time and stream line are filled in even when live is false, so a test of the
// not-live case can see that the plug-in leaves them out of the document.
ZELK::GetLivingInfoRsp Living(bool live, uint64_t start_time) {
  ZELK::GetLivingInfoRsp response;
  response.isLiving = live ? 1 : 0;
  response.detail.presenterUid = 1000;
  response.detail.liveId = 555;
  response.detail.startTime = Low32(start_time);
  ZELK::StreamInfo line;
  line.cdnType = "AL";
  line.urlBase = "u";
  line.streamName = "n";
  line.urlSuffix = "flv";
  line.urlQuery = "q=1";
  line.priority = 1;
  response.detail.streamInfoList = {line};
  return response;
}

// The recording starts 100 s after kLivingStart and ends 100 s before the full hour, so its own
// times cannot be mistaken for those of the requested window.
ZELKVIDEO::AnchorTransRecordHlsRsp Playback() {
  ZELKVIDEO::AnchorTransRecordHlsRsp response;
  response.replayUrl = "https://r.example/1000.m3u8";
  response.startTime = 1600000100;
  response.endTime = 1600003500;
  response.height = 720;
  response.width = 1280;
  return response;
}

// With no event times the reply has an empty list but is still a success, and its part of the
// document is expected to be valid. Each time given becomes one item of type 1.
ZELKVIDEO::HighlightReplayRsp Highlights(const std::vector<int64_t>& event_times = {}) {
  ZELKVIDEO::HighlightReplayRsp response;
  response.anchorUid = 4242;
  response.anchorNick = "nick";
  response.liveId = 555;
  for (int64_t time : event_times) {
    ZELKVIDEO::HighlightReplayItem item;
    item.type = 1;
    item.eventTime = time;
    response.items.push_back(item);
  }
  return response;
}

template <class Rsp>
Reply Ok(const Rsp& response) {
  return Reply::Bytes(ReplyPacket(response));
}
// An error reply carries no packet. The two numbers are its error type and error code; the tests
// here look only at the failure that follows, not at the values.
Reply Broken() { return Reply::Error(1, 2); }

// What the service answers to each of the four calls.
struct Service {
  // Every default is a success, so a test replaces just the reply it wants to fail or spoil, and
  // has to do so before it passes the object to Serve.
  Reply living = Ok(Living(true, kLivingStart));
  Reply playback = Ok(Playback());
  Reply curve = Ok(TwoBucketCurve());
  Reply highlights = Ok(Highlights());
};

// The responder holds its own copy of the service. Changing the caller's object afterwards has no
// effect; a new responder has to be set instead. The copy also lets the responder outlive the
// local variable it was made from.
FakeSignal::Responder Serve(const Service& service) {
  return [service](const FakeSignal::Request& request) -> std::optional<Reply> {
    if (request.function == kLivingFunction) return service.living;
    if (request.function == kPlaybackFunction) return service.playback;
    if (request.function == kCurveFunction) return service.curve;
    if (request.function == kHighlightFunction) return service.highlights;
    // An unknown call fails the test but is answered all the same, so the task that sent it ends
    // instead of waiting and holding up the teardown.
    ADD_FAILURE() << "unexpected request " << request.function;
    return Reply::Error(-9, -9);
  };
}

// The id is pasted in without JSON escaping, so it must contain no quote or backslash. The times
// are written in full, as unsigned 64-bit numbers.
std::string AllParams(const std::string& material_id, uint32_t type, uint64_t seek, uint64_t req_end) {
  return "{\"material_id\":\"" + material_id + "\",\"type\":" + std::to_string(type) +
         ",\"seek_time_stamp\":" + std::to_string(seek) + ",\"req_end_time\":" + std::to_string(req_end) +
         "}";
}

std::string UpdateParams(const std::string& material_id, uint64_t req_start, uint64_t req_end) {
  return "{\"material_id\":\"" + material_id + "\",\"req_start_time\":" + std::to_string(req_start) +
         ",\"req_end_time\":" + std::to_string(req_end) + "}";
}

// The request and notification lists keep growing while a test runs through its cases. The helpers
// therefore work from a position taken beforehand, and the tests clear the log between cases.
class AggregateTest : public PluginFixture {
 protected:
  // Sends `id` with `params` and returns the text of the notification it produced,
  // checking its id; "" when none came.
  std::string RunForDocument(int32_t id, const std::string& params, int32_t notification_id) {
    // Has to be read before Send: a quick task could otherwise have delivered its document
    // already, and the wait would look for one too many. The index is right only while no other
    // task is about to notify.
    const size_t before = env_->notify_mgr.Notifications().size();
    EXPECT_TRUE(Send(id, params));
    // A missing document is reported here and comes back as an empty text. Callers check for that
    // before they parse, because parsing an empty text throws.
    if (!env_->notify_mgr.WaitForNotifications(before + 1, kWait)) {
      ADD_FAILURE() << "no notification for message " << id;
      return std::string();
    }
    const fakehost::FakeNotifyMgr::Notification notification = env_->notify_mgr.Notifications().at(before);
    EXPECT_EQ(notification.id, notification_id);
    EXPECT_FALSE(notification.has_callback);
    return notification.text;
  }

  // `from` is a request count taken earlier and must not exceed the present one, or the range
  // would start past the end. The result is a copy, so requests sent later do not change it.
  std::vector<FakeSignal::Request> RequestsSince(size_t from) {
    std::vector<FakeSignal::Request> all = signal().Requests();
    return std::vector<FakeSignal::Request>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  }
  static std::vector<std::string> Functions(const std::vector<FakeSignal::Request>& requests) {
    std::vector<std::string> functions;
    for (const FakeSignal::Request& request : requests) functions.push_back(request.function);
    return functions;
  }
  static const FakeSignal::Request* Find(const std::vector<FakeSignal::Request>& requests,
                                         const std::string& function) {
    for (const FakeSignal::Request& request : requests) {
      if (request.function == function) return &request;
    }
    ADD_FAILURE() << "no request " << function;
    return nullptr;
  }

  // Waits until `text` has been logged `count` times.
  bool WaitForCount(const std::string& text, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // Passes as soon as there are at least `count` lines, so it is only a wait. A test that needs
    // an exact number has to check it separately.
    while (logger().CountText(text) < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // The same polling by substring, for lines whose values the test does not want to spell out.
  bool WaitForLineContaining(const std::string& part) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (logger().LinesContaining(part).empty()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Position of the first line `text` in the log, or -1.
  long LogIndex(const std::string& text) {
    const std::vector<std::string> texts = LogTexts();
    for (size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] == text) return static_cast<long>(i);
    }
    return -1;
  }

  // Checks the window that all three requests of an aggregate carried.
  void ExpectWindowRequests(const std::vector<FakeSignal::Request>& requests, uint64_t start, uint64_t end) {
    ASSERT_EQ(Functions(requests),
              (std::vector<std::string>{kPlaybackFunction, kCurveFunction, kHighlightFunction}));
    const auto playback = DecodeRequest<ZELKVIDEO::AnchorTransRecordHlsReq>(requests[0]);
    // Playback times travel as 32-bit fields, so the expected values are cut down in the same way.
    EXPECT_EQ(playback.startTime, Low32(start));
    EXPECT_EQ(playback.endTime, Low32(end));
    const auto curve = DecodeRequest<ZELKVIDEO::LiveBarrageThermodynamicReq>(requests[1]);
    // The curve is asked for half a bucket more on each side: with 30 s buckets the window 1000 to
    // 2000 travels as 985 to 2015. For a start of 0 the unsigned subtraction wraps, and the cast
    // turns it into -15.
    EXPECT_EQ(curve.startTime, static_cast<int64_t>(start - 15));
    EXPECT_EQ(curve.endTime, static_cast<int64_t>(end + 15));
    EXPECT_EQ(curve.interval, 30);
  }
};

TEST_F(AggregateTest, ReqEndTimeZeroLimitsALongBroadcastToTheLastTwoHoursUpToNow) {
  const uint64_t before = NowSeconds();
  // Three hours are 10800 s, above the limit of 7200 s, so the window has to be cut whatever the
  // exact second of the run.
  const uint64_t living_start = before - 3 * 3600;
  Service service;
  service.living = Ok(Living(true, living_start));
  signal().SetResponder(Serve(service));

  const std::string text = RunForDocument(38, AllParams("mat", 1, 5, 0), 15045);
  const uint64_t after = NowSeconds();
  ASSERT_FALSE(text.empty());

  const std::string prefix = "living start time from req_end_time more then 2hours, fix request start time "
                             "[living_start_time:" + std::to_string(living_start) + "][now:";
  // The plug-in reads the clock itself, and this line shows the value it used. The expected window
  // is built from that value, so a second that ticks over during the run cannot break the test.
  const std::vector<fakehost::LogLine> lines = logger().LinesContaining(prefix);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, kInfo);
  const std::string now_text = lines[0].text.substr(prefix.size());
  ASSERT_FALSE(now_text.empty());
  ASSERT_EQ(now_text.back(), ']');
  // Cuts off the closing bracket. The two checks below then place the value between the readings
  // taken before and after the run.
  const uint64_t now = std::stoull(now_text.substr(0, now_text.size() - 1));
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
  const uint64_t start = now - 7200;

  ExpectLoggedOnce("request all info between time[req_start_time:" + std::to_string(start) +
                       "][req_end_time:" + std::to_string(now) + "]",
                   kInfo);
  const std::vector<FakeSignal::Request> requests = RequestsSince(0);
  // One living request and the three window requests.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].function, kLivingFunction);
  ExpectWindowRequests(RequestsSince(1), start, now);

  const nlohmann::json document = nlohmann::json::parse(text);
  // The document echoes the message's own end time, not the clock.
  EXPECT_EQ(document.at("req_end_time"), 0);
  EXPECT_EQ(document.at("material_id"), "mat");
  EXPECT_EQ(document.at("type"), 1);
  EXPECT_EQ(document.at("seek_time_stamp"), 5);
  const nlohmann::json& data = document.at("data");
  EXPECT_EQ(data.at("valid"), true);
  EXPECT_EQ(data.at("living_info").at("start_time"), living_start);
  EXPECT_EQ(data.at("playback_info").at("req_start_time"), start);
  EXPECT_EQ(data.at("playback_info").at("req_end_time"), now);
  EXPECT_EQ(data.at("barrage_thermodynamic_info").at("interval"), 30);
  EXPECT_EQ(data.at("barrage_thermodynamic_info").at("req_start_time"), start);
  // The second bucket of the reply starts at offset 30, and the document gives it as an absolute
  // time. The offset counts from the window's start, not from the start 15 s earlier that was sent
  // in the request.
  EXPECT_EQ(data.at("barrage_thermodynamic_info").at("barrage_list").at(1).at("from"), start + 30);
  EXPECT_EQ(data.at("highlight_replay_info").at("req_start_time"), start);
  EXPECT_EQ(data.at("highlight_replay_info").at("req_end_time"), now);
  ExpectLoggedOnce("send all_replay_info", kInfo);
}

TEST_F(AggregateTest, AllReplayInfoWindowStartsAtTheLivingStartForAtMostTwoHours) {
  struct Case {
    const char* why;
    uint64_t req_end;
    uint64_t window_start;
    bool capped;
  };
  // The limit applies only above 7200 s. At 7201 s the window starts at the end minus 7200, one
  // second after the living start. With the end 100 s before the start, the unsigned difference
  // wraps to a huge number, so the limit applies too and the window starts 7300 s before the
  // living start.
  const std::vector<Case> cases = {
      {"one hour live", kLivingStart + 3600, kLivingStart, false},
      {"exactly two hours keeps the living start", kLivingStart + 7200, kLivingStart, false},
      {"one second more is capped", kLivingStart + 7201, kLivingStart + 1, true},
      {"an end before the start wraps and is capped", kLivingStart - 100, kLivingStart - 7300, true},
  };
  signal().SetResponder(Serve(Service{}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Gives each case an empty log and its own first request index, so the exact counts below see
    // nothing of the case before.
    logger().Clear();
    const size_t from = signal().RequestCount();
    const std::string text = RunForDocument(38, AllParams("m", 0, 0, c.req_end), 15045);
    ASSERT_FALSE(text.empty());
    const std::string capped_line =
        "living start time from req_end_time more then 2hours, fix request start time [living_start_time:" +
        std::to_string(kLivingStart) + "][now:" + std::to_string(c.req_end) + "]";
    EXPECT_EQ(logger().CountText(capped_line), c.capped ? 1u : 0u);
    // The check above compares the full text; this one rules out a similar line with other values,
    // which matters in the cases where the limit must not apply.
    EXPECT_TRUE(logger().LinesContaining("more then 2hours").size() == (c.capped ? 1u : 0u));
    ExpectLoggedOnce("request all info between time[req_start_time:" + std::to_string(c.window_start) +
                         "][req_end_time:" + std::to_string(c.req_end) + "]",
                     kInfo);
    const std::vector<FakeSignal::Request> requests = RequestsSince(from);
    ASSERT_EQ(requests.size(), 4u);
    // The first request is the living one, so the window starts at the second.
    ExpectWindowRequests(std::vector<FakeSignal::Request>(requests.begin() + 1, requests.end()),
                         c.window_start, c.req_end);
    const nlohmann::json document = nlohmann::json::parse(text);
    EXPECT_EQ(document.at("req_end_time"), c.req_end);
    EXPECT_EQ(document.at("data").at("playback_info").at("req_start_time"), c.window_start);
    EXPECT_EQ(document.at("data").at("barrage_thermodynamic_info").at("req_start_time"), c.window_start);
    EXPECT_EQ(document.at("data").at("highlight_replay_info").at("req_start_time"), c.window_start);
  }
}

TEST_F(AggregateTest, NotLiveSendsOneDocumentWithoutWindowRequests) {
  Service service;
  service.living = Ok(Living(false, kLivingStart));
  signal().SetResponder(Serve(service));
  const std::string text = RunForDocument(38, AllParams("m1", 2, 7, 9), 15045);
  // The reply carried live id 555, a start time and a stream line, yet the document shows zeros
  // and an empty address; only the presenter's uid is kept. Both the living part and the whole are
  // valid, because being off air is a proper answer.
  EXPECT_EQ(text, std::string("{\"data\":{\"barrage_thermodynamic_info\":") + kDefaultCurve +
                      ",\"highlight_replay_info\":" + kDefaultHighlights +
                      ",\"living_info\":{\"is_living\":false,\"live_id\":0,\"presenter_uid\":1000,"
                      "\"start_time\":0,\"stream_url\":\"\",\"valid\":true},\"playback_info\":" +
                      kDefaultPlayback +
                      ",\"valid\":true},\"material_id\":\"m1\",\"req_end_time\":9,\"seek_time_stamp\":7,"
                      "\"type\":2}");
  // The notification is the task's last step, so the request list is final.
  EXPECT_EQ(Functions(signal().Requests()), std::vector<std::string>{kLivingFunction});
  ExpectLoggedOnce("not in living ,no need to request other info", kInfo);
  ExpectLoggedOnce("send all_replay_info", kInfo);
  ExpectNotLogged("all_replay_info invalid");
  EXPECT_TRUE(logger().LinesContaining("request all info between").empty());
}

TEST_F(AggregateTest, InvalidLivingInfoStillSendsAnAllDefaultDocument) {
  // `requests` tells where the failure falls: 1 when the living request went out and its reply was
  // bad, 0 when the task gave up before it could send anything.
  struct Case {
    const char* why;
    std::function<void()> setup;
    size_t requests;
  };
  const std::vector<Case> cases = {
      {"transport error",
       [this] {
         Service service;
         service.living = Broken();
         signal().SetResponder(Serve(service));
       },
       1},
      {"return code",
       [this] {
         Service service;
         // The packet holds a complete live answer, so the return code 4 alone must make it count
         // as failed.
         service.living = Reply::Bytes(ReplyPacket(Living(true, kLivingStart), 4));
         signal().SetResponder(Serve(service));
       },
       1},
      {"no user identity", [this] { env_->login_proxy.SetIdentity(std::nullopt); }, 0},
      {"no signal service", [this] { env_->live_core.SetSignal(nullptr); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    logger().Clear();
    // A case may have taken away the identity or the signal service, so the host is made whole
    // again before the next setup breaks one thing. The setup has to come after these three lines
    // or its change would be undone.
    signal().SetResponder(Serve(Service{}));
    env_->login_proxy.SetIdentity(DefaultIdentity());
    env_->live_core.SetSignal(&env_->signal);
    c.setup();
    const size_t from = signal().RequestCount();
    // An empty text: every parameter keeps its default.
    const std::string text = RunForDocument(38, "", 15045);
    EXPECT_EQ(text, std::string("{\"data\":{\"barrage_thermodynamic_info\":") + kDefaultCurve +
                        ",\"highlight_replay_info\":" + kDefaultHighlights + ",\"living_info\":" +
                        kDefaultLiving + ",\"playback_info\":" + kDefaultPlayback +
                        ",\"valid\":false},\"material_id\":\"\",\"req_end_time\":0,\"seek_time_stamp\":0,"
                        "\"type\":0}");
    EXPECT_EQ(signal().RequestCount() - from, c.requests);
    // The verdict on the living part comes first, then the one on the whole, and the document is
    // sent in spite of both. Checking the first position against 0 is enough, since the other two
    // must be greater.
    const long invalid = LogIndex("living_info invalid");
    const long all_invalid = LogIndex("all_replay_info invalid");
    const long sent = LogIndex("send all_replay_info");
    EXPECT_GE(invalid, 0);
    EXPECT_LT(invalid, all_invalid);
    EXPECT_LT(all_invalid, sent);
    ExpectLoggedOnce("living_info invalid", kInfo);
    // The aggregate's verdict on the living info, not the living-info task's.
    ExpectLoggedFrom("living_info invalid", "ReplayLogic::DoRequestAllReplayInfoInStreaming", "replay_aggregation.cpp");
    ExpectLoggedFrom("all_replay_info invalid", "ReplayLogic::RequestAllReplayInfoInStreaming",
                     "replay_aggregation.cpp");
  }
  // The last case leaves the host without its signal service, so both are put back before the
  // teardown.
  env_->login_proxy.SetIdentity(DefaultIdentity());
  env_->live_core.SetSignal(&env_->signal);
}

// One failed window request leaves its part default; for all replay info the document
// goes out regardless, for update replay info only a failed playback stops it.
TEST_F(AggregateTest, OneFailedWindowRequestLeavesOnlyItsPartDefault) {
  struct Case {
    const char* part;
    const char* invalid_line;
    const char* default_text;
    std::function<void(Service&)> fail;
  };
  // The refused reply contains a highlight. Were the code in its head ignored, the part would show
  // that item instead of the default text.
  ZELKVIDEO::HighlightReplayRsp refused = Highlights({kLivingStart + 10});
  refused.head.code = 8;
  // Each part fails in a different way: a transport error, a packet that contains no response, and
  // a well-formed response whose head has a code other than 0.
  const std::vector<Case> cases = {
      {"playback_info", "playback_info invalid", kDefaultPlayback, [](Service& s) { s.playback = Broken(); }},
      {"barrage_thermodynamic_info", "barrage_thermodynamic_info invalid", kDefaultCurve,
       [](Service& s) { s.curve = Reply::Bytes(ReplyPacketWithoutResponse()); }},
      {"highlight_replay_info", "highlight_replay_info invalid", kDefaultHighlights,
       [refused](Service& s) { s.highlights = Ok(refused); }},
  };
  const std::vector<std::string> parts = {"playback_info", "barrage_thermodynamic_info", "highlight_replay_info"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    Service service;
    c.fail(service);
    signal().SetResponder(Serve(service));

    logger().Clear();
    // The window is one hour, so the two-hour limit stays out of the way.
    const std::string all = RunForDocument(38, AllParams("m", 0, 0, kLivingStart + 3600), 15045);
    ASSERT_FALSE(all.empty());
    const nlohmann::json all_data = nlohmann::json::parse(all).at("data");
    EXPECT_EQ(all_data.at("valid"), true);
    EXPECT_EQ(all_data.at("living_info").at("valid"), true);
    for (const std::string& part : parts) {
      if (part == c.part) {
        // Comparing the whole dump shows that a failed part does not even keep the requested
        // window: its req_start_time and req_end_time stay 0.
        EXPECT_EQ(all_data.at(part).dump(), c.default_text);
      } else {
        EXPECT_EQ(all_data.at(part).at("valid"), true) << part;
      }
    }
    ExpectLoggedOnce(c.invalid_line, kInfo);
    ExpectLoggedFrom(c.invalid_line, "ReplayLogic::DoRequestAllReplayInfoInStreaming", "replay_aggregation.cpp");
    ExpectLoggedFrom("send all_replay_info", "ReplayLogic::RequestAllReplayInfoInStreaming", "replay_aggregation.cpp");
    ExpectNotLogged("all_replay_info invalid");

    // Message 39 logs the same line for the failed part, so the lines of message 38 have to go
    // before it can be counted again.
    logger().Clear();
    const std::string params = UpdateParams("m", kLivingStart, kLivingStart + 3600);
    // The conversion makes this a comparison of text; two plain character pointers would be
    // compared by address.
    if (std::string(c.part) == "playback_info") {
      const size_t before = env_->notify_mgr.Notifications().size();
      ASSERT_TRUE(Send(39, params));
      // No document will come, so the aggregate's last log line shows that the task has ended.
      // Only then does an unchanged notification count mean anything.
      ASSERT_TRUE(WaitForCount("update_replay_info invalid", 1));
      EXPECT_EQ(env_->notify_mgr.Notifications().size(), before);
      EXPECT_LT(LogIndex("playback_info invalid"), LogIndex("update_replay_info invalid"));
      EXPECT_GE(LogIndex("playback_info invalid"), 0);
      // Playback is judged first and its failure ends the update, so no verdict on the other two
      // parts may appear.
      ExpectNotLogged("barrage_thermodynamic_info invalid");
      ExpectNotLogged("highlight_replay_info invalid");
      ExpectNotLogged("notify update_replay_info");
      ExpectNotLogged("send update_replay_info");
      ExpectLoggedFrom("playback_info invalid", "ReplayLogic::DoRequestUpdateReplayInfoInStreaming",
                       "replay_aggregation.cpp");
      ExpectLoggedFrom("update_replay_info invalid", "ReplayLogic::RequestUpdateReplayInfoInStreaming",
                       "replay_aggregation.cpp");
    } else {
      const std::string update = RunForDocument(39, params, 15046);
      ASSERT_FALSE(update.empty());
      const nlohmann::json update_data = nlohmann::json::parse(update).at("data");
      EXPECT_EQ(update_data.at("valid"), true);
      for (const std::string& part : parts) {
        if (part == c.part) {
          EXPECT_EQ(update_data.at(part).dump(), c.default_text);
        } else {
          EXPECT_EQ(update_data.at(part).at("valid"), true) << part;
        }
      }
      ExpectLoggedOnce(c.invalid_line, kInfo);
      ExpectLoggedFrom(c.invalid_line, "ReplayLogic::DoRequestUpdateReplayInfoInStreaming", "replay_aggregation.cpp");
      for (const char* line : {"notify update_replay_info", "send update_replay_info"}) {
        ExpectLoggedFrom(line, "ReplayLogic::RequestUpdateReplayInfoInStreaming", "replay_aggregation.cpp");
      }
      ExpectNotLogged("update_replay_info invalid");
      // Two lines belong to one sent update, the notify line before the send line. The check after
      // it makes sure that the first was logged at all.
      EXPECT_LT(LogIndex("notify update_replay_info"), LogIndex("send update_replay_info"));
      EXPECT_GE(LogIndex("notify update_replay_info"), 0);
    }
  }
}

TEST_F(AggregateTest, UpdateUsesItsWindowUnchangedWithHalfMinuteBuckets) {
  signal().SetResponder(Serve(Service{}));
  // Zero start, an end before it: no living request, no clock, no two-hour limit.
  const std::string text = RunForDocument(39, UpdateParams("m9", 0, 5), 15046);
  ASSERT_FALSE(text.empty());
  // The full request list must be just the three window requests, so a living request would fail
  // here. With this window the curve is asked for from -15 to 20.
  ExpectWindowRequests(signal().Requests(), 0, 5);
  ExpectLoggedOnce("request update info between time[req_start_time:0][req_end_time:5]", kInfo);
  EXPECT_TRUE(logger().LinesContaining("more then 2hours").empty());
  const nlohmann::json document = nlohmann::json::parse(text);
  EXPECT_EQ(document.at("material_id"), "m9");
  EXPECT_EQ(document.at("req_start_time"), 0);
  EXPECT_EQ(document.at("req_end_time"), 5);
  EXPECT_EQ(document.at("data").at("barrage_thermodynamic_info").at("interval"), 30);
  EXPECT_EQ(document.at("data").at("playback_info").at("req_end_time"), 5);
}

// The merge uses the highlight record's own window: an empty but valid reply takes the
// stored moments of the aggregate's window, a failed reply (window 0 to 0) takes none.
TEST_F(AggregateTest, StoredMomentsJoinTheHighlightsOfAnUpdate) {
  // A stored moment counts as 60 s earlier than its stamp. So 1160 becomes 1100, inside the window
  // 1000 to 2000, while 5000 becomes 4940 and falls outside.
  ASSERT_TRUE(Send(15047, [] {
    ZELK::LiveExpandInfo info;
    for (int64_t stamp : {int64_t{1160}, int64_t{5000}}) {
      ZELK::BarrageSoaringItem item;
      item.type = 2;
      item.timeStamp = stamp;
      info.barrageSoaringList.push_back(item);
    }
    return PayloadOf(info);
  }()));
  signal().SetResponder(Serve(Service{}));
  const std::string text = RunForDocument(39, UpdateParams("m", 1000, 2000), 15046);
  ASSERT_FALSE(text.empty());
  // The service returned no highlights, so the single item here is the stored moment. It has type
  // 1001 and not the 2 it was stored with, and the fields that a moment lacks stay empty or zero.
  EXPECT_EQ(nlohmann::json::parse(text).at("data").at("highlight_replay_info").dump(),
            "{\"anchor_nick\":\"nick\",\"anchor_uid\":4242,\"highlight_list\":[{\"cover\":\"\",\"duration\":\"\","
            "\"event_name\":\"弹幕飙升\",\"event_time\":1100,\"height\":0,\"hero_name\":\"\","
            "\"mark_user_count\":0,\"title\":\"\",\"type\":1001,\"vid\":0,\"vurl\":\"\",\"width\":0}],"
            "\"live_id\":555,\"req_end_time\":2000,\"req_start_time\":1000,\"valid\":true}");
  ExpectLoggedOnce("add barrage soaring[time_stamp:1100]", kInfo);
  ExpectLoggedOnce("barrage soaring time stamp not match[time_stamp:4940]", kInfo);

  // The moments are not sent again. The second update is offered the same two, and only the failed
  // highlight reply changes the outcome.
  logger().Clear();
  Service refusing;
  refusing.highlights = Broken();
  signal().SetResponder(Serve(refusing));
  const std::string refused = RunForDocument(39, UpdateParams("m", 1000, 2000), 15046);
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(nlohmann::json::parse(refused).at("data").at("highlight_replay_info").dump(), kDefaultHighlights);
  // The requested window was 1000 to 2000, but the failed record still has 0 to 0, and neither
  // 1100 nor 4940 lies in that. With nothing to add, the part stays invalid.
  ExpectLoggedOnce("filter barrage soaring[req_start_time:0][req_end_time:0]", kInfo);
  ExpectLoggedOnce("no highlights, set highlight_replay_info invalid", kInfo);
  ExpectLoggedOnce("highlight_replay_info invalid", kInfo);
}

// The replies are held until all three window requests of an aggregate are out, then
// answered in reverse order from threads of their own: a task that waited for one reply
// before sending the next request would never get here.
TEST_F(AggregateTest, WindowRequestsAreAllInFlightBeforeAnyReply) {
  // `first` is the index of the window's first request. The helper must run before any later
  // request goes out, because it expects exactly three from there on, all of them still
  // unanswered.
  auto answer_window = [this](size_t first) {
    const std::vector<FakeSignal::Request> window = RequestsSince(first);
    ASSERT_EQ(Functions(window),
              (std::vector<std::string>{kPlaybackFunction, kCurveFunction, kHighlightFunction}));
    EXPECT_EQ(signal().PendingCount(), 3u);
    std::vector<std::thread> repliers;
    // The offsets follow the sending order: playback at first, the curve one later, the highlights
    // two later. All threads are joined before the vector goes, since destroying a running thread
    // would end the process.
    repliers.emplace_back([this, first] { EXPECT_TRUE(Answer(first + 2, Highlights({kLivingStart + 60}))); });
    repliers.emplace_back([this, first] { EXPECT_TRUE(Answer(first + 1, TwoBucketCurve())); });
    repliers.emplace_back([this, first] { EXPECT_TRUE(Answer(first, Playback())); });
    for (std::thread& replier : repliers) replier.join();
  };
  auto expect_all_parts_valid = [](const std::string& text) {
    ASSERT_FALSE(text.empty());
    const nlohmann::json data = nlohmann::json::parse(text).at("data");
    EXPECT_EQ(data.at("valid"), true);
    for (const char* part : {"playback_info", "barrage_thermodynamic_info", "highlight_replay_info"}) {
      EXPECT_EQ(data.at(part).at("valid"), true) << part;
    }
  };

  // Message 38: the living info alone first, then the window.
  ASSERT_TRUE(Send(38, AllParams("m", 0, 0, kLivingStart + 3600)));
  const FakeSignal::Request living = WaitRequest(0);
  ASSERT_EQ(living.function, kLivingFunction);
  // The wait is expected to time out. It is kept short because a correct run spends all of it.
  EXPECT_FALSE(signal().WaitForRequests(2, 20ms)) << "window requests sent before the living info came";
  AnswerOnThread(0, Living(true, kLivingStart));
  ASSERT_TRUE(signal().WaitForRequests(4, kWait)) << "the three window requests were not all sent";
  answer_window(1);
  ASSERT_TRUE(env_->notify_mgr.WaitForNotifications(1, kWait));
  expect_all_parts_valid(env_->notify_mgr.Notifications().at(0).text);

  // Message 39: straight to the window.
  ASSERT_TRUE(Send(39, UpdateParams("m", kLivingStart, kLivingStart + 3600)));
  // The count runs on: four requests of message 38 and three of this one make seven, and the new
  // window starts at index 4.
  ASSERT_TRUE(signal().WaitForRequests(7, kWait)) << "the three window requests were not all sent";
  answer_window(4);
  ASSERT_TRUE(env_->notify_mgr.WaitForNotifications(2, kWait));
  EXPECT_EQ(env_->notify_mgr.Notifications().at(1).id, 15046);
  expect_all_parts_valid(env_->notify_mgr.Notifications().at(1).text);

  // Both at once: two independent tasks, each with its own requests in flight.
  ASSERT_TRUE(Send(38, AllParams("m", 0, 0, kLivingStart + 3600)));
  ASSERT_TRUE(Send(39, UpdateParams("m", kLivingStart, kLivingStart + 3600)));
  // Seven earlier requests, one living request of message 38 and three window requests of message
  // 39 make eleven. The last four are the ones still pending.
  ASSERT_TRUE(signal().WaitForRequests(11, kWait));
  EXPECT_EQ(signal().PendingCount(), 4u);
  // The two tasks run side by side, so the living request can have any place among the four and is
  // looked up by its function name.
  for (size_t index : signal().PendingIndexes()) {
    if (signal().RequestAt(index).function == kLivingFunction) AnswerOnThread(index, Living(true, kLivingStart));
  }
  // The living reply releases three more requests, while the update's three are still unanswered.
  // That gives fourteen sent and six pending.
  ASSERT_TRUE(signal().WaitForRequests(14, kWait)) << "the second task waited for the first";
  EXPECT_EQ(signal().PendingCount(), 6u);
  std::vector<size_t> pending = signal().PendingIndexes();
  std::vector<std::thread> repliers;
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    // The index and the name are copied into each thread, because the loop moves on before the
    // thread has to run.
    const size_t index = *it;
    const std::string function = signal().RequestAt(index).function;
    repliers.emplace_back([this, index, function] {
      bool answered = false;
      // Two requests of each kind are pending, one from each task. They get equal replies, so it
      // does not matter which task a request belongs to.
      if (function == kPlaybackFunction) answered = Answer(index, Playback());
      if (function == kCurveFunction) answered = Answer(index, TwoBucketCurve());
      if (function == kHighlightFunction) answered = Answer(index, Highlights({kLivingStart + 60}));
      EXPECT_TRUE(answered) << function;
    });
  }
  for (std::thread& replier : repliers) replier.join();
  ASSERT_TRUE(env_->notify_mgr.WaitForNotifications(4, kWait));
  // Either task may finish first, so these two are checked only for complete parts and not for
  // their ids.
  expect_all_parts_valid(env_->notify_mgr.Notifications().at(2).text);
  expect_all_parts_valid(env_->notify_mgr.Notifications().at(3).text);
}

// A signal service may answer inside SendRequest, before it returns.
TEST_F(AggregateTest, RepliesGivenInsideSendRequestAreTakenToo) {
  // The reply arrives while the sending call is still on the stack. A task that got ready for its
  // reply only after the call returned would miss it and never finish.
  signal().SetResponder(Serve(Service{}), FakeSignal::Delivery::kInline);
  const std::string all = RunForDocument(38, AllParams("m", 0, 0, kLivingStart + 3600), 15045);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(nlohmann::json::parse(all).at("data").at("barrage_thermodynamic_info").at("valid"), true);
  const std::string update = RunForDocument(39, UpdateParams("m", kLivingStart, kLivingStart + 3600), 15046);
  ASSERT_FALSE(update.empty());
  EXPECT_EQ(nlohmann::json::parse(update).at("data").at("highlight_replay_info").at("valid"), true);
  EXPECT_EQ(signal().PendingCount(), 0u);
}

// A document with a service text that is not UTF-8 is sent all the same, the invalid
// sequences replaced by U+FFFD, after one error line of the aggregate's task.
TEST_F(AggregateTest, DocumentWithInvalidUtf8IsSentReplaced) {
  // The spoilt text sits in a different part each time, and both messages are covered. `replaced`
  // includes some of the text around it, so that a replacement character elsewhere would not
  // match.
  struct Case {
    const char* why;
    int32_t message;
    std::function<void(Service&)> spoil;
    const char* send_line;
    std::string replaced;  // how the spoilt text reads in the document
  };
  const std::vector<Case> cases = {
      {"stream address in the living info", 38,
       [](Service& s) {
         ZELK::GetLivingInfoRsp living = Living(true, kLivingStart);
         // Neither byte can occur in UTF-8, so each becomes a replacement character of its own:
         // two in a row before \".flv\".
         living.detail.streamInfoList[0].streamName = "\xFF\xFE";
         s.living = Ok(living);
       },
       "send all_replay_info", "\xEF\xBF\xBD\xEF\xBF\xBD.flv"},
      {"highlight title", 38,
       [](Service& s) {
         ZELKVIDEO::HighlightReplayRsp highlights = Highlights({kLivingStart + 60});
         // C3 opens a two-byte sequence but 28 is no continuation byte. Only the C3 is replaced,
         // and the 28 survives as an opening parenthesis.
         highlights.items[0].title = "\xC3\x28";
         s.highlights = Ok(highlights);
       },
       "send all_replay_info", "\"title\":\"\xEF\xBF\xBD(\""},
      {"replay address", 39,
       [](Service& s) {
         ZELKVIDEO::AnchorTransRecordHlsRsp playback = Playback();
         // A continuation byte with nothing before it, replaced by a single character.
         playback.replayUrl = "http://r/\x80";
         s.playback = Ok(playback);
       },
       "send update_replay_info", "\"replay_url\":\"http://r/\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    logger().Clear();
    Service service;
    c.spoil(service);
    signal().SetResponder(Serve(service));
    const size_t from = signal().RequestCount();
    const size_t notified_before = env_->notify_mgr.Notifications().size();
    const std::string params = c.message == 38 ? AllParams("m", 0, 0, kLivingStart + 3600)
                                               : UpdateParams("m", kLivingStart, kLivingStart + 3600);
    ASSERT_TRUE(Send(c.message, params));
    // Message 38 sends the living request as well, hence four requests instead of three.
    ASSERT_TRUE(signal().WaitForRequests(from + (c.message == 38 ? 4 : 3), kWait));
    // Every reply is answered by now or soon; the task then ends on its worker.
    ASSERT_TRUE(WaitForLineContaining("HighlightReplayRsp success"));
    // Once the workers are idle nothing more can be logged or sent by this task, so the exact
    // counts below are final.
    ASSERT_TRUE(WaitForPoolIdle());
    ExpectLoggedOnce(c.send_line, Zelk::LogLevelInfo);
    ExpectLoggedOnce("invalid UTF-8 replaced by U+FFFD", Zelk::LogLevelError);
    ExpectLoggedFrom("invalid UTF-8 replaced by U+FFFD",
                     c.message == 38 ? "ReplayLogic::RequestAllReplayInfoInStreaming"
                                     : "ReplayLogic::RequestUpdateReplayInfoInStreaming",
                     "replay_aggregation.cpp");
    const std::vector<fakehost::FakeNotifyMgr::Notification> sent = env_->notify_mgr.Notifications();
    ASSERT_EQ(sent.size(), notified_before + 1);
    EXPECT_EQ(sent.back().id, c.message == 38 ? 15045 : 15046);
    EXPECT_NE(sent.back().text.find(c.replaced), std::string::npos) << sent.back().text;
    // The parser rejects text that is not valid UTF-8, so acceptance shows that no raw byte was
    // left in the document.
    EXPECT_TRUE(nlohmann::json::accept(sent.back().text));
  }
}

// Releasing the plug-in while an aggregate waits: the replies that come afterwards wake
// the task, which then reaches nothing of the host — no further requests, no log line,
// no notification.
TEST_F(AggregateTest, ReleaseWhileAnAggregateWaitsLeavesTheHostAlone) {
  struct Case {
    int32_t message;
    std::string params;
    size_t requests_before_release;
  };
  // The two cases stop the task at its two kinds of wait. The number is how many requests are out
  // at that point, and it must not grow after the release.
  const std::vector<Case> cases = {
      // Waiting for the living info, before the window requests.
      {38, AllParams("m", 0, 0, kLivingStart + 3600), 1},
      // Waiting for the three window replies.
      {39, UpdateParams("m", kLivingStart, kLivingStart + 3600), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The first case released the plug-in that SetUp started, so the second one needs a new one on
    // the same host. Requests are therefore counted from a new starting point.
    if (plugin_ == nullptr) StartPlugin();
    const size_t from = signal().RequestCount();
    ASSERT_TRUE(Send(c.message, c.params));
    ASSERT_TRUE(signal().WaitForRequests(from + c.requests_before_release, kWait));
    ReleasePlugin();
    // Taken after Release has returned, so what the release itself did with the host is left out
    // of the comparison below.
    const std::vector<std::string> at_release = journal().Events();

    std::vector<std::thread> repliers;
    for (size_t index : signal().PendingIndexes()) {
      const std::string function = signal().RequestAt(index).function;
      repliers.emplace_back([this, index, function] {
        bool answered = false;
        // The replies are good ones on purpose. A task that ignored the release would go on to
        // send its window requests or its document, and the checks below would see it.
        if (function == kLivingFunction) answered = Answer(index, Living(true, kLivingStart));
        if (function == kPlaybackFunction) answered = Answer(index, Playback());
        if (function == kCurveFunction) answered = Answer(index, TwoBucketCurve());
        if (function == kHighlightFunction) answered = Answer(index, Highlights({kLivingStart + 60}));
        EXPECT_TRUE(answered) << function;
      });
    }
    for (std::thread& replier : repliers) replier.join();
    // The woken tasks must have ended before the journal is read, or a late event could slip past
    // the check.
    ASSERT_TRUE(WaitForPoolIdle());

    const std::vector<std::string> events = journal().Events();
    for (size_t i = at_release.size(); i < events.size(); ++i) {
      // The search is limited to position 0, so it tests whether the event begins with \"Reply \".
      // Such entries come from the answers given above; any other kind means that the task touched
      // the host.
      EXPECT_EQ(events[i].rfind("Reply ", 0), 0u) << "after release: " << events[i];
    }
    EXPECT_EQ(signal().RequestCount(), from + c.requests_before_release);
    EXPECT_TRUE(env_->notify_mgr.Notifications().empty());
  }
}

// SetUp does not start the plug-in here, because the test has to change the host before the start.
class AggregateWithoutNotifyMgrTest : public AggregateTest {
 protected:
  bool StartPluginInSetUp() const override { return false; }
};

TEST_F(AggregateWithoutNotifyMgrTest, DocumentsAreCollectedButNotSent) {
  // Has to come before StartPlugin, so that the plug-in starts without the component. The start is
  // still expected to succeed.
  env_->host.SetComponent(fakehost::kNotifyMgrId, nullptr);
  StartPlugin();
  signal().SetResponder(Serve(Service{}));
  const std::string all = AllParams("m", 0, 0, kLivingStart + 3600);
  const std::string update = UpdateParams("m", kLivingStart, kLivingStart + 3600);
  // Without the manager there is no subscription through which a message could be delivered, so it
  // goes straight to the handler.
  EXPECT_TRUE(SendRaw(38, all.c_str(), static_cast<uint32_t>(all.size())));
  // The task's end shows only in this log line, as no notification can be awaited. The log is not
  // cleared, so the second message brings the count to 2.
  ASSERT_TRUE(WaitForCount("notify_mgr_ null", 1));
  EXPECT_TRUE(SendRaw(39, update.c_str(), static_cast<uint32_t>(update.size())));
  ASSERT_TRUE(WaitForCount("notify_mgr_ null", 2));
  for (const fakehost::LogLine& line : logger().LinesWithText("notify_mgr_ null")) EXPECT_EQ(line.level, kInfo);
  // Both collected everything first.
  EXPECT_EQ(signal().RequestCount(), 7u);
  // One highlight reply for each message. Together with the seven requests, four and three, it
  // shows that the missing manager matters only when the document is to be sent.
  EXPECT_EQ(logger().LinesContaining("HighlightReplayRsp success").size(), 2u);
  ExpectNotLogged("send all_replay_info");
  ExpectNotLogged("notify update_replay_info");
  ExpectNotLogged("send update_replay_info");
  EXPECT_TRUE(env_->notify_mgr.Notifications().empty());
  EXPECT_EQ(journal().Count("Notify 15045") + journal().Count("Notify 15046"), 0u);
}

}  // namespace
}  // namespace coretest
