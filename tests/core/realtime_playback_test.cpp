// Real-time playback (message 34): the 32-bit request times on the wire, the record
// built from the reply and its delivered text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdint>
#include <string>

#include "plugin_fixture.h"

namespace coretest {
namespace {

constexpr const char* kRequestClass = "zelkproto.ZELKVIDEO.AnchorTransRecordHlsReq";

std::string Params(uint64_t start_time, uint64_t end_time) {
  return "{\"start_time\":" + std::to_string(start_time) + ",\"end_time\":" + std::to_string(end_time) + "}";
}

class RealTimePlaybackTest : public PluginFixture {
 protected:
  // Sends message 34 for the window, answers with `reply` and returns the delivered text
  // ("" when nothing was delivered).
  std::string RoundTrip(uint64_t start_time, uint64_t end_time, const std::vector<char>& reply) {
    CallbackRecorder recorder;
    EXPECT_TRUE(Send(34, Params(start_time, end_time), recorder.Callback()));
    WaitRequest(0);
    EXPECT_TRUE(AnswerBytes(0, reply));
    const std::string final_line = WaitForTaskEnd("real_time_playback_info");
    EXPECT_NE(final_line, "") << ::testing::PrintToString(LogTexts());
    if (final_line != "notify real_time_playback_info") return std::string();
    EXPECT_TRUE(recorder.WaitFor(1));
    return recorder.Single();
  }
};

// ---------------------------------------------------------------------------------
// The request on the wire

struct RequestBytesCase {
  const char* name;
  uint64_t uid;
  uint64_t start_time;
  uint64_t end_time;
  const char* value;  // the "tReq" value: struct head, fields, struct end
};
void PrintTo(const RequestBytesCase& c, std::ostream* out) { *out << c.name; }

class PlaybackRequestBytesTest : public RealTimePlaybackTest,
                                 public ::testing::WithParamInterface<RequestBytesCase> {};

TEST_P(PlaybackRequestBytesTest, FieldsTravelAsThe32BitTimesOfTheWindow) {
  const RequestBytesCase& c = GetParam();
  env_->login_proxy.SetPresenterUid(c.uid);
  ASSERT_TRUE(Send(34, Params(c.start_time, c.end_time)));
  fakehost::FakeSignal::Request request = WaitRequest(0);
  EXPECT_EQ(Hex(RequestValueBytes(request, kRequestClass)), Hex(Bytes(c.value)));
  // The log keeps the full 64-bit values whatever travelled.
  ExpectLoggedOnce("send AnchorTransRecordHlsReq [uid:" + std::to_string(c.uid) + "][start_time:" +
                       std::to_string(c.start_time) + "][end_time:" + std::to_string(c.end_time) + "]",
                   Zelk::LogLevelInfo);
}

const RequestBytesCase kRequestBytes[] = {
    // field0 66 as a Char, uid as a Short, zero heads for field2 and field5, two empty strings.
    {"SmallValues", 1000, 100, 200, "0A 00 42 11 03 E8 2C 30 64 41 00 C8 5C 66 00 76 00 0B"},
    {"UnixTimesAsInt32", 1000, 1700000000, 1700003600,
     "0A 00 42 11 03 E8 2C 32 65 53 F1 00 42 65 53 FF 10 5C 66 00 76 00 0B"},
    {"Above2To31IsNegative", 1000, 2147483648u, 5, "0A 00 42 11 03 E8 2C 32 80 00 00 00 40 05 5C 66 00 76 00 0B"},
    {"Above2To32KeepsLowBits", 1000, 4294967301u, 4294967296u, "0A 00 42 11 03 E8 2C 30 05 4C 5C 66 00 76 00 0B"},
    {"LargestTimes", 1000, 0, UINT64_MAX, "0A 00 42 11 03 E8 2C 3C 40 FF 5C 66 00 76 00 0B"},
    {"UidZero", 0, 1, 2, "0A 00 42 1C 2C 30 01 40 02 5C 66 00 76 00 0B"},
    {"UidTopBitIsNegative", UINT64_MAX, 1, 2, "0A 00 42 10 FF 2C 30 01 40 02 5C 66 00 76 00 0B"},
    {"UidNeedsInt64", 1099511627776u, 1, 2, "0A 00 42 13 00 00 01 00 00 00 00 00 2C 30 01 40 02 5C 66 00 76 00 0B"},
};

INSTANTIATE_TEST_SUITE_P(Windows, PlaybackRequestBytesTest, ::testing::ValuesIn(kRequestBytes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RealTimePlaybackTest, RequestGoesToTheVideoServiceWithFlagsThree) {
  ASSERT_TRUE(Send(34, Params(100, 200)));
  fakehost::FakeSignal::Request request = WaitRequest(0);
  EXPECT_EQ(request.servant, "zelkVideoUI");
  EXPECT_EQ(request.function, "getAnchorTransRecordHls");
  EXPECT_EQ(request.flags, 3);
  EXPECT_EQ(PacketNames(request),
            std::make_pair(std::string("zelkVideoUI"), std::string("getAnchorTransRecordHls")));
  ZELKVIDEO::AnchorTransRecordHlsReq sent = DecodeRequest<ZELKVIDEO::AnchorTransRecordHlsReq>(request);
  EXPECT_EQ(sent.field0, 66);
  EXPECT_EQ(sent.uid, 1000);
  EXPECT_EQ(sent.startTime, 100);
  EXPECT_EQ(sent.endTime, 200);
  // Playback needs no identity record.
  EXPECT_EQ(env_->login_proxy.CreatedCount(), 0u);
}

// ---------------------------------------------------------------------------------
// The record

TEST_F(RealTimePlaybackTest, SuccessIsDeliveredAsTheBareObjectWithItsLogLine) {
  ZELKVIDEO::AnchorTransRecordHlsRsp response;
  response.replayUrl = "http://r/x.m3u8";
  response.startTime = 1699999990;
  response.endTime = 1700003000;
  response.height = 720;
  response.width = 1280;
  response.text3 = "unused";
  response.map7["k"] = "v";
  const std::string text = RoundTrip(1700000000, 1700003600, ReplyPacket(response));
  EXPECT_EQ(text,
            R"({"end_time":1700003000,"height":720,"replay_url":"http://r/x.m3u8","req_end_time":1700003600,)"
            R"("req_start_time":1700000000,"start_time":1699999990,"valid":true,"width":1280})");
  ExpectLoggedOnce(
      "AnchorTransRecordHlsRsp success[req_start_time:1700000000][req_end_time:1700003600]"
      "[start_time:1699999990][end_time:1700003000][replay_url:http://r/x.m3u8]",
      Zelk::LogLevelInfo);
  ExpectLoggedOnce("notify real_time_playback_info", Zelk::LogLevelInfo);
}

// Written by hand, so the order of the two tags is checked independently of the
// message struct's own writer: tag 4 is the height, tag 5 the width.
TEST_F(RealTimePlaybackTest, TagFourIsTheHeightAndTagFiveTheWidth) {
  // replayUrl "u", tag 4 Short 720, tag 5 Short 1280.
  const std::string text = RoundTrip(
      1, 2, ReplyPacketWithRawResponse<ZELKVIDEO::AnchorTransRecordHlsRsp>(Bytes("0A 06 01 75 41 02 D0 51 05 00 0B")));
  nlohmann::json record = nlohmann::json::parse(text);
  EXPECT_EQ(record.at("width"), 1280);
  EXPECT_EQ(record.at("height"), 720);
  EXPECT_EQ(record.at("replay_url"), "u");
}

TEST_F(RealTimePlaybackTest, EmptyAnswerIsStillValid) {
  const std::string text = RoundTrip(100, 200, ReplyPacket(ZELKVIDEO::AnchorTransRecordHlsRsp{}));
  EXPECT_EQ(text,
            R"({"end_time":0,"height":0,"replay_url":"","req_end_time":200,"req_start_time":100,)"
            R"("start_time":0,"valid":true,"width":0})");
  ExpectLoggedOnce(
      "AnchorTransRecordHlsRsp success[req_start_time:100][req_end_time:200][start_time:0][end_time:0]"
      "[replay_url:]",
      Zelk::LogLevelInfo);
}

// Nothing of the answer is checked: a span outside the window, an end before its start
// or negative sizes pass as they are, and negative times sign-extend.
TEST_F(RealTimePlaybackTest, AnswerIsUsedUncheckedAndTimesSignExtend) {
  ZELKVIDEO::AnchorTransRecordHlsRsp response;
  response.startTime = -1;
  response.endTime = INT32_MIN;
  response.width = -3;
  response.height = -4;
  const std::string text = RoundTrip(4294967301u, 5, ReplyPacket(response));
  EXPECT_EQ(text,
            R"({"end_time":18446744071562067968,"height":-4,"replay_url":"","req_end_time":5,)"
            R"("req_start_time":4294967301,"start_time":18446744073709551615,"valid":true,"width":-3})");
}

TEST_F(RealTimePlaybackTest, NonAsciiAddressIsDeliveredAsUtf8AndLoggedConverted) {
  ZELKVIDEO::AnchorTransRecordHlsRsp response;
  response.replayUrl = "http://r/\xE5\x9B\x9E\xE6\x94\xBE\"q\".m3u8";
  const std::string text = RoundTrip(1, 2, ReplyPacket(response));
  EXPECT_NE(text.find(R"("replay_url":"http://r/)" "\xE5\x9B\x9E\xE6\x94\xBE" R"(\"q\".m3u8")"), std::string::npos)
      << text;
  ExpectLoggedOnce(
      "AnchorTransRecordHlsRsp success[req_start_time:1][req_end_time:2][start_time:0][end_time:0]"
      "[replay_url:http://r/\xE5\x9B\x9E\xE6\x94\xBE\"q\".m3u8]",
      Zelk::LogLevelInfo);
}

// A field of the wrong kind anywhere, also in a field the plug-in does not use, fails
// the whole reply.
TEST_F(RealTimePlaybackTest, WrongKindInAnUnusedFieldFailsTheReply) {
  // replayUrl "u", then tag 3 (text3) as an Int32 instead of a string.
  const std::string text = RoundTrip(
      1, 2, ReplyPacketWithRawResponse<ZELKVIDEO::AnchorTransRecordHlsRsp>(Bytes("0A 06 01 75 32 00 00 00 01 0B")));
  EXPECT_EQ(text, "");
  ExpectLoggedOnce("decode AnchorTransRecordHlsRsp exception", Zelk::LogLevelError);
  ExpectLoggedOnce("real_time_playback_info invalid", Zelk::LogLevelInfo);
}

}  // namespace
}  // namespace coretest
