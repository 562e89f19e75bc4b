// Bytes as the plug-in's reader reads them: every struct of the catalogue in its packet,
// fields the struct does not know, and damaged bytes, whose tree stops where the plug-in's
// own decode fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "catalogue.h"
#include "filled_structs.h"
#include "hex_bytes.h"
#include "protocol/live_expand_info.h"
#include "protocol/messages.h"
#include "protocol/service_call.h"
#include "protocol/tup_packet.h"
#include "sim/packet_decoder.h"

namespace {

using Json = nlohmann::ordered_json;

template <class Rsp>
std::vector<char> ReplyPacket(const char* servant, const char* function, const Rsp& response, int32_t code) {
  TupPacket packet;
  packet.servantName = servant;
  packet.funcName = function;
  packet.put("", code);
  packet.put("tRsp", response);
  std::vector<char> out;
  packet.encode(out);
  return out;
}

const Json* Field(const Json& node, const std::string& name) {
  for (const Json& field : node["fields"]) {
    if (field.value("name", "") == name) return &field;
  }
  return nullptr;
}

// The attribute of that name in a packet's tree.
const Json* Attribute(const Json& tree, const std::string& name) {
  const Json* buffer = Field(tree, "buffer");
  if (buffer == nullptr || !buffer->contains("attributes")) return nullptr;
  for (const Json& attribute : (*buffer)["attributes"]) {
    if (attribute.value("name", "") == name) return &attribute;
  }
  return nullptr;
}

TEST(PacketDecoder, EveryRequestAndResponseOfTheCatalogueShowsEachField) {
  size_t structs = 0;
  replay::catalogue::ForEachServiceCall([&](const auto& call) {
    using Call = std::decay_t<decltype(call)>;
    const std::string where = std::string(call.servant) + "/" + call.function;
    {
      const auto request = filled::Filled<typename Call::Request>();
      std::vector<char> packet;
      EncodeTupRequest(request, packet, call.servant, call.function);
      const Json tree = sim::DecodeBytes(packet.data(), packet.size(), "");
      EXPECT_EQ(tree["kind"], "tup") << where;
      EXPECT_TRUE(sim::DecodedWhole(tree)) << where << ": " << sim::DecodeTreeText(tree);
      EXPECT_EQ(Field(tree, "servantName")->value("value", ""), call.servant);
      EXPECT_EQ(Field(tree, "funcName")->value("value", ""), call.function);
      const Json* body = Attribute(tree, "tReq");
      ASSERT_NE(body, nullptr) << where;
      EXPECT_EQ(body->value("type", ""), Call::Request::className());
      filled::ExpectShown(*body, request, where + " tReq");
      EXPECT_EQ(tree["verdict"]["reads"], true) << where;
      ++structs;
    }
    {
      const auto response = filled::Filled<typename Call::Response>();
      const std::vector<char> packet = ReplyPacket(call.servant, call.function, response, 7);
      const Json tree = sim::DecodeBytes(packet.data(), packet.size(), "");
      EXPECT_TRUE(sim::DecodedWhole(tree)) << where << ": " << sim::DecodeTreeText(tree);
      const Json* code = Attribute(tree, "");
      ASSERT_NE(code, nullptr);
      EXPECT_EQ(code->value("value", 0), 7);
      const Json* body = Attribute(tree, "tRsp");
      ASSERT_NE(body, nullptr) << where;
      filled::ExpectShown(*body, response, where + " tRsp");
      EXPECT_EQ(tree["verdict"]["ret_code"], 7) << where;
      ++structs;
    }
  });
  EXPECT_EQ(structs, 2 * replay::catalogue::kServiceCallCount);
  // The text form names every field it shows.
  const auto response = filled::Filled<ZELKVIDEO::HighlightReplayRsp>();
  const std::vector<char> packet = ReplyPacket("zelkVideoUI", "getHighlightReplay", response, 0);
  const std::string text = sim::DecodeTreeText(sim::DecodeBytes(packet.data(), packet.size(), ""));
  for (const char* part : {"5 servantName: \"zelkVideoUI\"", "\"tRsp\" (zelkproto.ZELKVIDEO.HighlightReplayRsp)",
                           "4 items: list of 2", "[1]", "8 eventTime: 19", "the plug-in reads it whole"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

TEST(PacketDecoder, APushIsItsMoments) {
  ZELK::LiveExpandInfo push;
  push.barrageSoaringList = {{1, 1797952878}, {1001, 5}};
  taf::JceWriter writer;
  push.writeTo(writer);
  const Json tree = sim::DecodeBytes(writer.data(), writer.size(), "");
  EXPECT_EQ(tree["kind"], "push");
  filled::ExpectShown(tree, push, "push");
  EXPECT_TRUE(sim::DecodedWhole(tree));
  const std::string text = sim::DecodeTreeText(tree);
  EXPECT_NE(text.find("2 barrage-soaring moment(s)"), std::string::npos) << text;
  EXPECT_NE(text.find("1 timeStamp: 1797952878  (2026-12-22 15:21:18 UTC)"), std::string::npos) << text;
}

struct RawCase {
  const char* hex;
  const char* type;
  const char* text;  // lines of the text form, in order
};

TEST(PacketDecoder, FieldsTheStructDoesNotKnowAreShownByTagAndKind) {
  const RawCase cases[] = {
      // A heat curve's head whose struct has a field at tag 5 and one at tag 20 (a
      // two-byte head) it does not know: both kept, the known ones read.
      {"0A 0A 0A 16 03 61 62 63 0B 52 00 00 00 03 F4 14 3F C0 00 00 0B 0B", "LiveBarrageThermodynamicRsp",
       "      1  0 head\n"
       "      2    0 head\n"
       "      3      1 label: \"abc\"\n"},
      {"0A 0A 0A 16 03 61 62 63 0B 52 00 00 00 03 F4 14 3F C0 00 00 0B 0B", "LiveBarrageThermodynamicRsp",
       "      9    5 (Int32, unknown): 3\n"
       "     14    20 (Float, unknown): 1.5\n"
       "           absent, at their defaults: code, msg\n"},
      // Raw: lists, maps, byte lists and nested structs.
      {"09 00 02 06 01 78 0C 18 00 01 06 01 6B 16 00 2D 00 00 03 01 02 03 3A 0C 0B", "raw",
       "      0  0 (List, unknown): list of 2\n"
       "      3    [0]: \"x\"\n"
       "      6    [1]: 0\n"
       "      7  1 (Map, unknown): map of 1\n"
       "     13    \"k\": \"\"\n"
       "     15  2 (SimpleList, unknown): 3 bytes: 01 02 03\n"
       "     22  3 (StructBegin, unknown)\n"
       "     23    0 (ZeroTag, unknown): 0\n"},
  };
  for (const RawCase& c : cases) {
    const std::vector<char> bytes = testsupport::Bytes(c.hex);
    const Json tree = sim::DecodeBytes(bytes.data(), bytes.size(), c.type);
    const std::string text = sim::DecodeTreeText(tree);
    EXPECT_NE(text.find(c.text), std::string::npos) << c.hex << "\n" << text;
    EXPECT_FALSE(tree.contains("stopped")) << text;
  }
}

// The tree stops exactly where the plug-in's own decode fails: for every cut of a
// reply, and for every byte of it changed, the tree stops only when the plug-in cannot
// read the reply, and reads on when the plug-in does.
TEST(PacketDecoder, DamagedBytesStopWhereThePluginStops) {
  auto response = filled::Filled<ZELK::GetLivingInfoRsp>();
  const std::vector<char> packet = ReplyPacket("liveui", "getLivingInfo", response, 0);
  size_t stopped = 0;
  size_t checked = 0;
  const auto check = [&](const std::vector<char>& bytes, const std::string& what) {
    const Json tree = sim::DecodeBytes(bytes.data(), bytes.size(), "GetLivingInfoRsp");
    ZELK::GetLivingInfoRsp plugin;
    bool reads = true;
    try {
      DecodeTupResponse(plugin, bytes.data(), bytes.size());
    } catch (const std::exception&) {
      reads = false;
    }
    if (tree.contains("verdict")) {
      EXPECT_EQ(tree["verdict"]["reads"], reads) << what;
    }
    if (tree.contains("stopped")) {
      ++stopped;
      EXPECT_FALSE(reads) << what << ": the tree stopped at " << tree["stopped"].dump();
      EXPECT_TRUE(tree["stopped"]["offset"].is_number()) << what;
    }
    if (reads) {
      EXPECT_FALSE(tree.contains("stopped")) << what;
    }
    ++checked;
  };
  for (size_t length = 5; length < packet.size(); ++length) {
    check(std::vector<char>(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(length)),
          "cut at " + std::to_string(length));
  }
  for (size_t at = 4; at < packet.size(); ++at) {
    for (unsigned char value : {0x00, 0x0B, 0x0F, 0x7F, 0xFF}) {
      std::vector<char> changed = packet;
      changed[at] = static_cast<char>(value);
      check(changed, "byte " + std::to_string(at) + " set to " + std::to_string(value));
    }
  }
  EXPECT_GT(stopped, checked / 3);  // most damage stops the reader
}

TEST(PacketDecoder, ACutReplyNamesTheOffsetAndTheFieldWhereItStopped) {
  auto response = filled::Filled<ZELKVIDEO::HighlightReplayRsp>();
  const std::vector<char> whole = ReplyPacket("zelkVideoUI", "getHighlightReplay", response, 0);
  // Cut inside the title of the second highlight; the length prefix still says the whole.
  const std::string title = response.items[1].title;
  const auto at = std::find_end(whole.begin(), whole.end(), title.begin(), title.end());
  ASSERT_NE(at, whole.end());
  const std::vector<char> cut(whole.begin(), at + 2);
  const Json tree = sim::DecodeBytes(cut.data(), cut.size(), "");
  ASSERT_TRUE(tree.contains("stopped")) << sim::DecodeTreeText(tree);
  EXPECT_FALSE(sim::DecodedWhole(tree));
  EXPECT_EQ(tree["kind"], "tup");
  // The header's byte list is the first to run past the end: that is where the plug-in
  // stops too (its length says more bytes than there are).
  EXPECT_EQ(tree["stopped"]["at"], "buffer");
  EXPECT_EQ(tree["stopped"]["reason"], "buffer overflow when peekBuf, over " + std::to_string(cut.size() - 4) + ".");
  const std::string text = sim::DecodeTreeText(tree);
  const std::string stop = std::to_string(tree["stopped"]["offset"].get<size_t>());
  EXPECT_NE(text.find("stopped at byte " + stop + " (in buffer): buffer overflow"), std::string::npos) << text;

  // The same cut inside the body alone, read as the struct: the path goes down to the field.
  const Json* body_start = nullptr;
  const Json full = sim::DecodeBytes(whole.data(), whole.size(), "");
  body_start = Attribute(full, "tRsp");
  ASSERT_NE(body_start, nullptr);
  const size_t offset = body_start->value("offset", size_t{0});
  const std::vector<char> body(whole.begin() + static_cast<std::ptrdiff_t>(offset), at + 2);
  const Json inner = sim::DecodeBytes(body.data(), body.size(), "HighlightReplayRsp");
  ASSERT_TRUE(inner.contains("stopped")) << sim::DecodeTreeText(inner);
  EXPECT_EQ(inner["stopped"]["at"], "items[1] > title");
  EXPECT_EQ(inner["verdict"]["reads"], false);
}

TEST(PacketDecoder, TheNestingLimitFailsTheWholeDecodeAsForThePlugin) {
  // An unknown field nested deeper than the reader follows, inside a known struct.
  std::string hex = "0A 00 01 ";
  for (int i = 0; i < 120; ++i) hex += "5A ";  // struct at tag 5, nested
  for (int i = 0; i < 120; ++i) hex += "0B ";
  hex += "0B";
  const std::vector<char> bytes = testsupport::Bytes(hex);
  const Json tree = sim::DecodeBytes(bytes.data(), bytes.size(), "GetLivingInfoRsp");
  ASSERT_TRUE(tree.contains("stopped")) << sim::DecodeTreeText(tree);
  EXPECT_EQ(tree["stopped"]["reason"].get<std::string>().rfind("nesting too deep", 0), 0u);
  EXPECT_EQ(tree["verdict"]["reads"], false);
}

TEST(PacketDecoder, TypesComeFromTheCatalogue) {
  const std::vector<std::string> types = sim::DecodableTypes();
  EXPECT_EQ(types.size(), 2 * replay::catalogue::kServiceCallCount + 2);
  for (const char* name : {"ZELK.GetLivingInfoRsp", "GetLivingInfoRsp", "HighlightReplayReq", "LiveExpandInfo", "raw"}) {
    EXPECT_TRUE(sim::IsDecodableType(name)) << name;
  }
  EXPECT_FALSE(sim::IsDecodableType("StreamInfo"));
  EXPECT_FALSE(sim::IsDecodableType("getLivingInfo"));
}

}  // namespace
