// One host session through the message handler: the barrage-soaring push, then every
// request message 34 to 39 in flight at once, their service requests answered in
// reverse order from threads of their own, and the exact texts the host receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "plugin_fixture.h"
#include "protocol/anchor_trans_record_messages.h"
#include "protocol/live_expand_info.h"
#include "protocol/living_info_messages.h"
#include "protocol/video_messages.h"

namespace coretest {
namespace {

using fakehost::FakeSignal;

// What the service knows about the broadcast.
std::vector<char> LivingReply() {
  ZELK::GetLivingInfoRsp response;
  response.isLiving = 1;
  response.detail.presenterUid = 1000;
  response.detail.liveId = 555;
  response.detail.startTime = 1600000000;
  // This stream has the higher priority, 30 against 20, yet the expected living text carries the
  // AL address. The pair checks that the choice does not rest on priority alone.
  ZELK::StreamInfo zelk;
  zelk.cdnType = "ZELK";
  zelk.urlBase = "https://zelk.example/live";
  zelk.streamName = "z1000";
  zelk.urlSuffix = "flv";
  zelk.priority = 30;
  ZELK::StreamInfo al;
  al.cdnType = "AL";
  al.urlBase = "https://al.example/live";
  al.streamName = "s1000";
  al.urlSuffix = "flv";
  al.urlQuery = "t=1";
  al.priority = 20;
  response.detail.streamInfoList = {al, zelk};
  return ReplyPacket(response);
}

std::vector<char> PlaybackReply() {
  ZELKVIDEO::AnchorTransRecordHlsRsp response;
  response.replayUrl = "https://r.example/1000.m3u8";
  response.startTime = 1600000000;
  // Ten seconds short of the requested end, 1600003600, so a record that mixed up end_time and
  // req_end_time would show.
  response.endTime = 1600003590;
  response.height = 720;
  response.width = 1280;
  return ReplyPacket(response);
}


std::vector<char> HighlightReply() {
  ZELKVIDEO::HighlightReplayRsp response;
  response.anchorUid = 1000;
  response.anchorNick = "主播";
  response.liveId = 555;
  ZELKVIDEO::HighlightReplayItem kill;
  kill.type = 1;
  kill.vid = 77;
  kill.vurl = "https://v.example/77.mp4";
  kill.title = "五杀";
  kill.cover = "https://c.example/77.jpg";
  kill.duration = "95";
  kill.width = 1280;
  kill.height = 720;
  kill.eventTime = 1600001000;
  kill.eventName = "团战";
  kill.heroName = "hero";
  kill.markUserCount = 12;
  ZELKVIDEO::HighlightReplayItem later;  // after every window of this session
  later.type = 0;
  later.vid = 78;
  later.eventTime = 1600005000;
  // The item outside the window comes first, so the kill appears only if dropping one item lets
  // the next still be handled.
  response.items = {later, kill};
  return ReplyPacket(response);
}

// Called on the replier threads. An unknown function is reported as a non-fatal failure and still
// answered, with empty bytes, so the request does not stay pending.
std::vector<char> ReplyFor(const std::string& function) {
  if (function == "getLivingInfo") return LivingReply();
  if (function == "getAnchorTransRecordHls") return PlaybackReply();
  if (function == "getLiveBarrageThermodynamic") return ReplyPacket(TwoBucketCurve());
  if (function == "getHighlightReplay") return HighlightReply();
  ADD_FAILURE() << "unexpected request " << function;
  return {};
}

// In both uses the moment is stored 60 below the stamp given here: 1600002060 becomes 1600002000.
std::string SoaringPayload(int64_t time_stamp) {
  ZELK::LiveExpandInfo info;
  ZELK::BarrageSoaringItem item;
  item.type = 1;
  item.timeStamp = time_stamp;
  info.barrageSoaringList.push_back(item);
  return PayloadOf(info);
}

// These texts are compared as whole strings, so key order (alphabetical), spacing and number
// format all count. The stream address is urlBase, streamName, urlSuffix and urlQuery joined, with
// the uid appended.
const std::string kLiving =
    "{\"is_living\":true,\"live_id\":555,\"presenter_uid\":1000,\"start_time\":1600000000,"
    "\"stream_url\":\"https://al.example/live/s1000.flv?t=1&uid=1000\",\"valid\":true}";
const std::string kPlayback =
    "{\"end_time\":1600003590,\"height\":720,\"replay_url\":\"https://r.example/1000.m3u8\","
    "\"req_end_time\":1600003600,\"req_start_time\":1600000000,\"start_time\":1600000000,\"valid\":true,"
    "\"width\":1280}";
const std::string kCurve =
    "{\"barrage_list\":[{\"count\":2,\"from\":1600000000,\"to\":1600000030},{\"count\":3,"
    "\"from\":1600000030,\"to\":1600000060}],\"has_max_barrage\":false,\"interval\":30,"
    "\"max_barrage_count\":0,\"max_barrage_index\":0,\"req_end_time\":1600003600,"
    "\"req_start_time\":1600000000,\"valid\":true}";
const std::string kKill =
    "{\"cover\":\"https://c.example/77.jpg\",\"duration\":\"95\",\"event_name\":\"团战\","
    "\"event_time\":1600001000,\"height\":720,\"hero_name\":\"hero\",\"mark_user_count\":12,"
    "\"title\":\"五杀\",\"type\":1,\"vid\":77,\"vurl\":\"https://v.example/77.mp4\",\"width\":1280}";
// A stored moment written as a highlight entry. Its type is 1001, not the 1 of the pushed item,
// and apart from the fixed event name and the time the fields are empty or zero.
std::string Soaring(const std::string& event_time) {
  return "{\"cover\":\"\",\"duration\":\"\",\"event_name\":\"弹幕飙升\",\"event_time\":" + event_time +
         ",\"height\":0,\"hero_name\":\"\",\"mark_user_count\":0,\"title\":\"\",\"type\":1001,\"vid\":0,"
         "\"vurl\":\"\",\"width\":0}";
}
// `list` is inserted as it stands, so the caller supplies the commas between entries. The window
// is fixed to the one in kWindow.
std::string HighlightsWith(const std::string& list) {
  return "{\"anchor_nick\":\"主播\",\"anchor_uid\":1000,\"highlight_list\":[" + list +
         "],\"live_id\":555,\"req_end_time\":1600003600,\"req_start_time\":1600000000,\"valid\":true}";
}

const char kWindow[] = "{\"start_time\":1600000000,\"end_time\":1600003600}";

class SessionTest : public PluginFixture {
 protected:
  // Answers whatever is pending, newest first and each on a thread of its own, until
  // `total` requests have been answered.
  void AnswerNewestFirst(size_t total) {
    size_t answered = 0;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // The pending list is read afresh on each pass because new requests can appear after earlier
    // ones are answered. If 8 of 11 are pending at first, a later pass picks up the other 3. The
    // deadline keeps a missing request from hanging the test.
    while (answered < total && std::chrono::steady_clock::now() < deadline) {
      std::vector<size_t> pending = signal().PendingIndexes();
      if (pending.empty()) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      std::reverse(pending.begin(), pending.end());
      std::vector<std::thread> repliers;
      for (size_t index : pending) {
        // Looked up before the thread starts and copied into it, along with the index, because
        // both loop variables are gone by the time it may run.
        const std::string function = signal().RequestAt(index).function;
        repliers.emplace_back([this, index, function] {
          EXPECT_TRUE(AnswerBytes(index, ReplyFor(function)));
        });
      }
      // Joined before the next look at the pending list; otherwise a request still being answered
      // could be listed again, answered twice and counted twice.
      for (std::thread& replier : repliers) replier.join();
      answered += pending.size();
    }
    // Fails when the deadline passed first, and also when a batch took the count beyond `total`.
    EXPECT_EQ(answered, total);
  }

  std::string NotificationText(int32_t id) {
    std::string text;
    size_t found = 0;
    // The scan goes on past the first match so that a duplicate is counted. With no match the text
    // stays empty, and the caller's comparison fails as well.
    for (const fakehost::FakeNotifyMgr::Notification& notification : env_->notify_mgr.Notifications()) {
      if (notification.id != id) continue;
      ++found;
      text = notification.text;
      EXPECT_FALSE(notification.has_callback);
    }
    EXPECT_EQ(found, 1u) << "notifications " << id;
    return text;
  }
};

TEST_F(SessionTest, EveryRequestMessageIsAnsweredWithItsExactDocument) {
  // Pushed before any request, because the highlight lists of 36, 38 and 39 are all expected to
  // contain this moment.
  ASSERT_TRUE(Send(15047, SoaringPayload(1600002060)));  // stored as 1600002000

  // One recorder per message, so each text can be tied to its request although the answers come
  // back out of order.
  CallbackRecorder living, playback, curve, highlights;
  EXPECT_TRUE(Send(37, "", living.Callback()));
  EXPECT_TRUE(Send(34, kWindow, playback.Callback()));
  EXPECT_TRUE(Send(35, "{\"start_time\":1600000000,\"end_time\":1600003600,\"interval\":30}", curve.Callback()));
  EXPECT_TRUE(Send(36, kWindow, highlights.Callback()));
  // No start is given here, yet the expected records carry req_start_time 1600000000. That is the
  // startTime of the living reply, so the other three requests depend on its answer.
  EXPECT_TRUE(Send(38,
                   "{\"material_id\":\"mat-1\",\"type\":2,\"seek_time_stamp\":1600000500,"
                   "\"req_end_time\":1600003600}"));
  EXPECT_TRUE(Send(39, "{\"material_id\":\"mat-1\",\"req_start_time\":1600000000,\"req_end_time\":1600003600}"));

  // 37, 34, 35 and 36 one request each; 38 the living info and three more; 39 three.
  AnswerNewestFirst(11);
  ASSERT_TRUE(living.WaitFor(1));
  ASSERT_TRUE(playback.WaitFor(1));
  ASSERT_TRUE(curve.WaitFor(1));
  ASSERT_TRUE(highlights.WaitFor(1));
  ASSERT_TRUE(env_->notify_mgr.WaitForNotifications(2, kWait));

  // The kill at 1600001000 precedes the stored moment at 1600002000, and the item at 1600005000 is
  // left out. Messages 36, 38 and 39 must all yield this same text.
  const std::string highlight_text = HighlightsWith(kKill + "," + Soaring("1600002000"));
  EXPECT_EQ(living.Single(), kLiving);
  EXPECT_EQ(playback.Single(), kPlayback);
  EXPECT_EQ(curve.Single(), kCurve);
  EXPECT_EQ(highlights.Single(), highlight_text);
  // The four records are nested under "data" with the same text as their single answers, and the
  // fields of message 38 are echoed beside it.
  EXPECT_EQ(NotificationText(15045),
            "{\"data\":{\"barrage_thermodynamic_info\":" + kCurve + ",\"highlight_replay_info\":" +
                highlight_text + ",\"living_info\":" + kLiving + ",\"playback_info\":" + kPlayback +
                ",\"valid\":true},\"material_id\":\"mat-1\",\"req_end_time\":1600003600,"
                "\"seek_time_stamp\":1600000500,\"type\":2}");
  // Message 39 brings its own start, so it needs no living info: that record is absent and
  // req_start_time is echoed instead.
  EXPECT_EQ(NotificationText(15046),
            "{\"data\":{\"barrage_thermodynamic_info\":" + kCurve + ",\"highlight_replay_info\":" +
                highlight_text + ",\"playback_info\":" + kPlayback +
                ",\"valid\":true},\"material_id\":\"mat-1\",\"req_end_time\":1600003600,"
                "\"req_start_time\":1600000000}");
  EXPECT_EQ(signal().RequestCount(), 11u);
  EXPECT_TRUE(env_->login_proxy.AllReleasedOnce());

  // Each single-result task ended with its delivery line.
  for (const char* line : {"notify living_info", "notify real_time_playback_info",
                           "notify barrage_thermodynamic_info", "notify highlight_replay_info",
                           "send all_replay_info", "notify update_replay_info", "send update_replay_info"}) {
    // Once each, although 38 and 39 fetch the same records again: the parts of a combined answer
    // do not log the single-result lines.
    EXPECT_EQ(logger().CountText(line), 1u) << line;
  }
  // The only failures of the session are the highlight after every window, once per
  // highlight request (36, 38, 39).
  size_t errors = 0;
  for (const fakehost::LogLine& line : logger().Lines()) {
    EXPECT_TRUE(line.level == Zelk::LogLevelInfo || line.level == Zelk::LogLevelError) << line.text;
    if (line.level != Zelk::LogLevelError) continue;
    ++errors;
    EXPECT_EQ(line.text, "HighlightReplay event time not match[eventTime: 1600005000][type:0][vid:78]");
  }
  // The count is exact, so one more error anywhere in the session fails here even if its text
  // matches.
  EXPECT_EQ(errors, 3u);

  // An update push replaces the stored moments for every later highlight request.
  ASSERT_TRUE(Send(15048, SoaringPayload(1600003060)));  // stored as 1600003000
  CallbackRecorder again;
  EXPECT_TRUE(Send(36, kWindow, again.Callback()));
  AnswerNewestFirst(1);
  ASSERT_TRUE(again.WaitFor(1));
  // The moment at 1600002000 must be gone; had the push appended to the stored list, both would
  // appear.
  EXPECT_EQ(again.Single(), HighlightsWith(kKill + "," + Soaring("1600003000")));
  // The log line gives the item's own type, 1, with the stored time rather than the pushed one.
  ExpectLoggedOnce("update barrage soaring item[type:1][time_stamp:1600003000]", Zelk::LogLevelInfo);
}

}  // namespace
}  // namespace coretest
