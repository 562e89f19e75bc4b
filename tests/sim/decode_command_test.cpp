// `replay-host decode` as its users run it: hex from the arguments, a file or standard
// input, every struct of the catalogue, a line copied from a log, and broken bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "filled_structs.h"
#include "hex_bytes.h"
#include "protocol/live_expand_info.h"
#include "protocol/messages.h"
#include "protocol/service_call.h"
#include "protocol/tup_packet.h"
#include "sim/decode_command.h"
#include "temp_path.h"

namespace {

using Json = nlohmann::ordered_json;

struct Decoded {
  // Replaced by the command's own status; -1 remains only if nothing was run.
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the command inside the test process, with string streams in place of standard input, output
// and error, so each can be checked on its own.
Decoded Decode(const std::vector<std::string>& args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  Decoded d;
  d.exit_code = sim::RunDecode(args, in, out, err);
  d.out = out.str();
  d.err = err.str();
  return d;
}

std::string HexOf(const std::vector<char>& bytes) { return testsupport::Hex(bytes.data(), bytes.size()); }

// Finds a named attribute inside the packet's "buffer" field, or gives null. The result points
// into the tree, so the tree must outlive it and must not be a temporary.
const Json* Attribute(const Json& tree, const std::string& name) {
  for (const Json& field : tree["fields"]) {
    // The lookup with a default lets a field without a name be passed over instead of raising an
    // exception.
    if (field.value("name", "") != "buffer") continue;
    for (const Json& attribute : field["attributes"]) {
      if (attribute.value("name", "") == name) return &attribute;
    }
  }
  return nullptr;
}

// Builds a reply as a service would send it: a return code of 0 and the response under "tRsp", in
// a packet that carries the servant and function names the decoder uses to find the type.
template <class Rsp>
std::vector<char> ReplyPacket(const char* servant, const char* function, const Rsp& response) {
  TupPacket packet;
  packet.servantName = servant;
  packet.funcName = function;
  packet.put("", int32_t{0});
  packet.put("tRsp", response);
  std::vector<char> out;
  packet.encode(out);
  return out;
}

// Every request and response struct the catalogue names, each field set, through the
// command's JSON output: a new row of the catalogue is covered without a line here.
TEST(DecodeCommand, EveryStructOfTheCatalogue) {
  // Counts packets, not calls, so each row of the catalogue adds two: its request and its reply.
  size_t covered = 0;
  replay::catalogue::ForEachServiceCall([&](const auto& call) {
    using Call = std::decay_t<decltype(call)>;
    const std::string where = std::string(call.servant) + "/" + call.function;
    // With each field set to something, a field the decoder drops or misreads cannot pass for a
    // default.
    const auto request = filled::Filled<typename Call::Request>();
    std::vector<char> request_packet;
    EncodeTupRequest(request, request_packet, call.servant, call.function);
    const auto response = filled::Filled<typename Call::Response>();
    const std::vector<char> reply_packet = ReplyPacket(call.servant, call.function, response);
    for (const auto& [packet, attribute] :
         {std::make_pair(request_packet, std::string("tReq")), std::make_pair(reply_packet, std::string("tRsp"))}) {
      const Decoded d = Decode({"--output", "json", HexOf(packet)});
      // A failed ASSERT returns from this lambda only. The loop goes on with the next row, and the
      // count after it falls short as well.
      ASSERT_EQ(d.exit_code, 0) << where << " " << attribute << ": " << d.err << d.out.substr(0, 400);
      const Json tree = Json::parse(d.out);
      const Json* body = Attribute(tree, attribute);
      ASSERT_NE(body, nullptr) << where << ": " << d.out.substr(0, 400);
      if (attribute == "tReq") {
        EXPECT_EQ(body->value("type", ""), Call::Request::className());
        filled::ExpectShown(*body, request, where + " " + attribute);
      } else {
        EXPECT_EQ(body->value("type", ""), Call::Response::className());
        filled::ExpectShown(*body, response, where + " " + attribute);
      }
      EXPECT_EQ(tree["verdict"]["reads"], true) << where;
      ++covered;
    }
    // The same body on its own, named by --type (its last name part), as the command
    // reads a value copied out of a packet.
    taf::JceWriter writer;
    // Writes the response as a struct value under tag 0, with its begin and end marks. The push
    // further down uses writeTo instead, which writes the bare fields.
    writer.write(response, 0);
    const std::vector<char> value(writer.data(), writer.data() + writer.size());
    // Keeps what follows the last dot, so "zelkproto.ZELKVIDEO.HighlightReplayRsp" becomes
    // "HighlightReplayRsp". Without a dot, npos + 1 wraps to 0 and the whole name is kept.
    const std::string type = Call::Response::className().substr(Call::Response::className().rfind('.') + 1);
    const Decoded alone = Decode({"--output", "json", "--type", type, HexOf(value)});
    ASSERT_EQ(alone.exit_code, 0) << type << ": " << alone.out.substr(0, 400);
    filled::ExpectShown(Json::parse(alone.out), response, type + " alone");
  });
  EXPECT_EQ(covered, 2 * replay::catalogue::kServiceCallCount);

  // And the push's payload, found out without --type.
  const auto push = filled::Filled<ZELK::LiveExpandInfo>();
  taf::JceWriter writer;
  push.writeTo(writer);
  const Decoded d = Decode({"--output", "json", testsupport::Hex(writer.data(), writer.size())});
  ASSERT_EQ(d.exit_code, 0) << d.out;
  const Json tree = Json::parse(d.out);
  EXPECT_EQ(tree["kind"], "push");
  filled::ExpectShown(tree, push, "push");
}

// A reply as a host's log writes it: the line's time, level, component and message in
// front, the bytes after ": ", wrapped onto a second line of the same kind.
std::string LogLines(const std::vector<char>& packet) {
  const std::string hex = HexOf(packet);
  // Each byte takes two digits and a space, so rounding down to a multiple of three never splits
  // one. For 29 characters, 29 / 2 = 14 becomes 12, which puts four whole bytes on the first line.
  const size_t half = (hex.size() / 2) / 3 * 3;
  // The prefix holds digits of its own, in the time, the reply number and the size. The decoder
  // has to leave these out and take only what follows the last ": ".
  return "[2026-12-22 16:05:48.120] [info] [signal] reply 3 of zelkVideoUI/getAnchorTransRecordHls (" +
         std::to_string(packet.size()) + " bytes): " + hex.substr(0, half) + "\n" +
         "[2026-12-22 16:05:48.120] [info] [signal] ... continued: " + hex.substr(half) + "\n";
}

TEST(DecodeCommand, AHexLineCopiedFromALogDecodesFromStandardInputAFileOrTheArguments) {
  ZELKVIDEO::AnchorTransRecordHlsRsp response;
  // Only three members are set, so the defaults expected below, endTime 0 and an empty map7, show
  // that unset fields are printed too.
  response.replayUrl = "https://replay.example.invalid/hls/7/index.m3u8";
  // 1797944748 is 20809 days and 47148 seconds after the epoch, which is 13:05:48 UTC on
  // 2026-12-22, the date expected beside the number.
  response.startTime = 1797944748;
  response.height = 1080;
  const std::vector<char> packet = ReplyPacket("zelkVideoUI", "getAnchorTransRecordHls", response);
  const std::string log = LogLines(packet);

  const std::string path = testsupport::TempPath("decode_log.txt");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the command opens it. Binary mode keeps the line ends as they are.
  std::ofstream(path, std::ios::binary) << log;
  // Five ways to hand over the same text: no arguments, "-", --file with "-", --file with a path,
  // and the log itself as one argument. All must give the same result.
  for (const Decoded& d : {Decode({}, log), Decode({"-"}, log), Decode({"--file", "-"}, log), Decode({"--file", path}),
                           Decode({log})}) {
    ASSERT_EQ(d.exit_code, 0) << d.err << d.out;
    EXPECT_EQ(d.err, "");
    for (const char* part : {"TUP packet, ", "5 servantName: \"zelkVideoUI\"",
                             "\"tRsp\" (zelkproto.ZELKVIDEO.AnchorTransRecordHlsRsp)",
                             "0 replayUrl: \"https://replay.example.invalid/hls/7/index.m3u8\"",
                             "1 startTime: 1797944748  (2026-12-22 13:05:48 UTC)", "4 height: 1080",
                             "2 endTime: 0", "7 map7: {}",
                             "the plug-in reads it whole (reply of zelkVideoUI/getAnchorTransRecordHls as "
                             "zelkproto.ZELKVIDEO.AnchorTransRecordHlsRsp), return code 0"}) {
      EXPECT_NE(d.out.find(part), std::string::npos) << part << "\n" << d.out;
    }
  }
}

TEST(DecodeCommand, ABrokenLineNamesItsOffsetAndReasonWithExit4) {
  ZELKVIDEO::AnchorTransRecordHlsRsp response;
  // The long text makes the response large enough that cutting 30 bytes off the end breaks the
  // packet inside its buffer field, after the servant name.
  response.replayUrl = std::string(40, 'u');
  const std::vector<char> packet = ReplyPacket("zelkVideoUI", "getAnchorTransRecordHls", response);
  // The last 30 bytes lost, the log line and its hex otherwise intact.
  const std::vector<char> cut(packet.begin(), packet.end() - 30);
  const Decoded text = Decode({}, LogLines(cut));
  EXPECT_EQ(text.exit_code, 4);
  EXPECT_NE(text.out.find("5 servantName: \"zelkVideoUI\""), std::string::npos) << text.out;  // what it could read
  // Even when decoding stops early, the output has to be a complete JSON document, with the reason
  // under "stopped".
  const Decoded json = Decode({"--output", "json"}, LogLines(cut));
  EXPECT_EQ(json.exit_code, 4);
  const Json tree = Json::parse(json.out);
  // Indexing a const tree with a missing key is undefined, so the key is checked before it is
  // used.
  ASSERT_TRUE(tree.contains("stopped")) << json.out;
  const size_t offset = tree["stopped"]["offset"].get<size_t>();
  EXPECT_LT(offset, cut.size());
  EXPECT_EQ(tree["stopped"]["at"], "buffer");
  // The reader's limit leaves out the four length bytes at the front of the packet: a cut packet
  // of 100 bytes would report 96.
  EXPECT_EQ(tree["stopped"]["reason"], "buffer overflow when peekBuf, over " + std::to_string(cut.size() - 4) + ".");
  // The text output must name the same offset as the JSON one, so the two forms cannot drift
  // apart.
  EXPECT_NE(text.out.find("stopped at byte " + std::to_string(offset) + " (in buffer): buffer overflow when peekBuf"),
            std::string::npos)
      << text.out;
}

TEST(DecodeCommand, UsageAndHexErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int exit_code;
    std::string err;  // the start of standard error
  };
  // Status 2 stands for a wrong command line and 4 for input that cannot be read or is not hex. In
  // the case with "send:", only the three digits of "0A0" are reported; the word before them is
  // passed over.
  const Case cases[] = {
      {{"--type", "StreamInfo", "00"}, "", 2, "replay-host decode: --type StreamInfo names no struct; it takes one of:\n"},
      {{"--output", "xml", "00"}, "", 2, "replay-host decode: --output: xml not in {text,json}"},
      {{"--bogus"}, "", 2, "replay-host decode: The following argument was not expected: --bogus"},
      {{"--file", "x.txt", "00"}, "", 2, "replay-host decode: the hex comes from --file or from the arguments, not both\n"},
      {{"send:", "0A0"}, "", 4, "replay-host decode: the arguments: line 1: \"0A0\" is not hex of whole bytes"},
      {{}, "", 4, "replay-host decode: standard input: no bytes\n"},
      {{"--file", "/nonexistent/x.txt"}, "", 4,
       "replay-host decode: /nonexistent/x.txt: cannot read the file: there is no such file\n"},
  };
  for (const Case& c : cases) {
    const Decoded d = Decode(c.args, c.input);
    // The case that reads standard input has no arguments, so args[0] may not be touched there.
    EXPECT_EQ(d.exit_code, c.exit_code) << (c.args.empty() ? "" : c.args[0]);
    // rfind with position 0 tests for a prefix. The messages may go on after it, for example with
    // the list of struct names.
    EXPECT_EQ(d.err.rfind(c.err, 0), 0u) << d.err;
    // Nothing may reach standard output on these errors, so a script reading it never takes a
    // message for a result.
    EXPECT_EQ(d.out, "");
  }
  // Help that was asked for is a success: it goes to standard output with status 0 and includes
  // names that --type accepts.
  const Decoded help = Decode({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* part : {"Usage: replay-host decode", "--file FILE", "--type NAME", "GetLivingInfoRsp", "LiveExpandInfo",
                           "--output text|json", "Exit status"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
}

}  // namespace
