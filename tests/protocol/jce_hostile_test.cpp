// Hostile input: lying counts and lengths, and nesting deep enough to overflow a naive
// recursive decoder. Each case must fail at once, with its error, and allocate nothing
// large. Allocation sizes are watched by replacing the global operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "protocol/jce_exception.h"
#include "protocol/jce_reader.h"
#include "protocol/live_expand_info.h"
#include "protocol/living_info_messages.h"
#include "protocol/service_call.h"
#include "protocol/video_messages.h"
#include "protocol_test_util.h"

namespace {
std::atomic<size_t> g_largest_allocation{0};
constexpr size_t kMegabyte = 1024 * 1024;
}  // namespace

void* operator new(size_t size) {
  size_t seen = g_largest_allocation.load(std::memory_order_relaxed);
  while (size > seen && !g_largest_allocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Kept out of line: inlined into a delete expression, the free() would look to the
// optimiser like releasing new'ed memory with the wrong function.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using protocol_test::Bytes;
using protocol_test::ExpectThrow;

// Watches one decode: no allocation above the limit, and a bounded run time.
class Watch {
 public:
  explicit Watch(size_t limit = 64 * 1024) : limit_(limit), start_(std::chrono::steady_clock::now()) {
    g_largest_allocation = 0;
  }
  ~Watch() {
    EXPECT_LT(g_largest_allocation.load(), limit_) << "a hostile count or length was allocated";
    EXPECT_LT(std::chrono::steady_clock::now() - start_, std::chrono::seconds(5));
  }

 private:
  size_t limit_;
  std::chrono::steady_clock::time_point start_;
};

struct Tree {
  std::vector<Tree> children;
  void resetDefaults() { children.clear(); }
  void readFrom(taf::JceReader& reader) { reader.read(children, 0, false); }
};

struct Probe {
  int32_t first = 0;
  std::string fifth;
  void resetDefaults() { *this = Probe(); }
  void readFrom(taf::JceReader& reader) {
    reader.read(first, 0, false);
    reader.read(fifth, 5, false);
  }
};

TEST(JceHostile, HugeCountsAreRejectedBeforeAllocating) {
  struct {
    const char* hex;
    int kind;  // 0 struct list, 1 string list, 2 byte list, 3 map, 4 map of maps, 5 byte map
    const char* text;
    bool invalid;  // JceDecodeInvalidValue (else JceDecodeException)
  } cases[] = {
      {"09 02 7F FF FF FF 0A 0B 0A 0B", 0, "invalid size, tag: 0, type: 9, size: 2147483647", true},
      {"09 02 7F FF FF FF 06 00 06 00", 1, "invalid size, tag: 0, type: 9, size: 2147483647", true},
      {"09 02 7F FF FF FF 00 01 00 01", 2, "invalid size, tag: 0, type: 9, size: 2147483647", true},
      {"0D 00 02 7F FF FF FF 01 02 03", 2, "invalid size, tag: 0, type: 13, 0, size: 2147483647", true},
      {"08 02 7F FF FF FF 06 00 16 00", 3, "invalid map, tag: 0, size: 2147483647", true},
      {"08 02 7F FF FF FF 06 00 18 0C", 4, "invalid map, tag: 0, size: 2147483647", true},
      {"08 02 7F FF FF FF 06 00 1D 00 0C", 5, "invalid map, tag: 0, size: 2147483647", true},
      // Just one element more than the bytes left could hold.
      {"09 00 03 0C 0C", 1, "invalid size, tag: 0, type: 9, size: 3", true},
      {"0D 00 00 03 01 02", 2, "invalid size, tag: 0, type: 13, 0, size: 3", true},
      {"08 00 02 06 00 16", 3, "invalid map, tag: 0, size: 2", true},
      // A String4 claiming the largest allowed length, with a handful of bytes behind it.
      {"07 06 40 00 00 61 62 63", 6, "buffer overflow when peekBuf, over 8.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    const std::vector<char> bytes = Bytes(c.hex);
    taf::JceReader reader(bytes.data(), bytes.size());
    std::vector<Probe> structs;
    std::vector<std::string> strings;
    std::vector<char> byte_list;
    std::map<std::string, std::string> map;
    std::map<std::string, std::map<std::string, std::vector<char>>> map_of_maps;
    std::map<std::string, std::vector<char>> byte_map;
    std::string text;
    Watch watch;
    auto run = [&] {
      switch (c.kind) {
        case 0: reader.read(structs, 0, true); break;
        case 1: reader.read(strings, 0, true); break;
        case 2: reader.read(byte_list, 0, true); break;
        case 3: reader.read(map, 0, true); break;
        case 4: reader.read(map_of_maps, 0, true); break;
        case 5: reader.read(byte_map, 0, true); break;
        default: reader.read(text, 0, true); break;
      }
    };
    if (c.invalid) {
      ExpectThrow<taf::JceDecodeInvalidValue>(run, c.text);
    } else {
      ExpectThrow<taf::JceDecodeException>(run, c.text);
    }
  }
}

TEST(JceHostile, HugeCountInsideAReplyFailsTheDecodeAtOnce) {
  // A LiveExpandInfo payload of 10 bytes declaring 2^31-1 soaring items.
  const std::vector<char> payload = Bytes("09 02 7F FF FF FF 0A 0B 0A 0B");
  ZELK::LiveExpandInfo info;
  taf::JceReader reader(payload.data(), payload.size());
  Watch watch;
  ExpectThrow<taf::JceDecodeInvalidValue>([&] { info.readFrom(reader); },
                                          "invalid size, tag: 0, type: 9, size: 2147483647");
}

std::vector<char> Repeat(const std::string& hex, size_t times, const std::string& prefix = "") {
  std::vector<char> out = Bytes(prefix);
  const std::vector<char> unit = Bytes(hex);
  out.reserve(out.size() + unit.size() * times);
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}


TEST(JceHostile, DeepNestingWhileSkippingIsBounded) {
  const std::vector<char> structs = Repeat("1A", kMegabyte);
  {
    taf::JceReader reader(structs.data(), structs.size());
    Watch watch;
    ExpectThrow<taf::JceDecodeException>([&] { reader.skipToStructEnd(); }, "nesting too deep, tag: 1");
  }
  {
    // Inside a tag search the fault means absence.
    taf::JceReader reader(structs.data(), structs.size());
    int32_t value = 4;
    Watch watch;
    EXPECT_EQ(reader.read(value, 2, false), 0);
    EXPECT_EQ(value, 4);
    taf::JceReader required(structs.data(), structs.size());
    ExpectThrow<taf::JceDecodeRequireNotExist>([&] { required.read(value, 2, true); },
                                               "require field not exist, tag: 2");
  }
  {
    // Nested inside a struct whose reader does not know tag 1: the search for tag 5
    // gives up, then closing the struct meets the same nesting.
    const std::vector<char> inside = Repeat("1A", kMegabyte, "0A");
    taf::JceReader reader(inside.data(), inside.size());
    Probe probe;
    Watch watch;
    ExpectThrow<taf::JceDecodeException>([&] { reader.read(probe, 0, true); }, "nesting too deep, tag: 1");
  }
  {
    const std::vector<char> lists = Repeat("09 00 01", kMegabyte / 3);
    taf::JceReader reader(lists.data(), lists.size());
    uint8_t type = 0;
    uint8_t tag = 0;
    reader.readHead(type, tag);
    Watch watch;
    ExpectThrow<taf::JceDecodeException>([&] { reader.skipField(type, tag); }, "nesting too deep, tag: 0");
  }
  {
    const std::vector<char> maps = Repeat("0C 18 00 01", kMegabyte / 4, "08 00 01");
    taf::JceReader reader(maps.data(), maps.size());
    uint8_t type = 0;
    uint8_t tag = 0;
    reader.readHead(type, tag);
    Watch watch;
    ExpectThrow<taf::JceDecodeException>([&] { reader.skipField(type, tag); }, "nesting too deep, tag: 1");
  }
}

// levels alternate struct (odd) and list (even), innermost closed properly.
std::vector<char> Nest(int levels) {
  std::string hex;
  int structs = 0;
  for (int level = 1; level <= levels; ++level) {
    if (level % 2 == 1) {
      hex += "0A ";
      ++structs;
    } else {
      hex += level == levels ? "09 0C " : "09 00 01 ";
    }
  }
  for (int i = 0; i < structs; ++i) hex += "0B ";
  return Bytes(hex);
}

TEST(JceHostile, ReadingNestsExactlyOneHundredLevels) {
  for (int levels : {1, 2, 3, 99, 100}) {
    const std::vector<char> bytes = Nest(levels);
    taf::JceReader reader(bytes.data(), bytes.size());
    Tree tree;
    ASSERT_NO_THROW(reader.read(tree, 0, true)) << levels;
    EXPECT_EQ(reader.position(), bytes.size());
    int depth = 1;
    for (const Tree* node = &tree; !node->children.empty(); node = &node->children[0]) depth += 2;
    EXPECT_EQ(depth, levels - (levels % 2 == 0 ? 1 : 0)) << levels;
  }
  for (int levels : {101, 102, 5000}) {
    const std::vector<char> bytes = Nest(levels);
    taf::JceReader reader(bytes.data(), bytes.size());
    Tree tree;
    ExpectThrow<taf::JceDecodeException>([&] { reader.read(tree, 0, true); }, "nesting too deep, tag: 0");
  }
  // Skipping follows the same bound.
  for (int levels : {100, 101}) {
    const std::vector<char> bytes = Nest(levels);
    taf::JceReader reader(bytes.data(), bytes.size());
    uint8_t type = 0;
    uint8_t tag = 0;
    reader.readHead(type, tag);
    if (levels == 100) {
      EXPECT_NO_THROW(reader.skipField(type, tag));
      EXPECT_EQ(reader.position(), bytes.size());
    } else {
      ExpectThrow<taf::JceDecodeException>([&] { reader.skipField(type, tag); }, "nesting too deep, tag: 0");
    }
  }
  // A failed deep read leaves the reader usable for the next one.
  const std::vector<char> deep = Nest(101);
  taf::JceReader reader(deep.data(), deep.size());
  Tree tree;
  EXPECT_THROW(reader.read(tree, 0, true), taf::JceDecodeException);
  const std::vector<char> fine = Nest(100);
  reader.setBuffer(fine.data(), fine.size());
  EXPECT_NO_THROW(reader.read(tree, 0, true));
}

TEST(JceHostile, NestedStructBeginsInsideReplies) {
  // The reply's header itself opens a megabyte of structs before its first field.
  std::vector<char> packet = Repeat("0A", kMegabyte, "00 10 00 04");
  ZELK::GetLivingInfoRsp rsp;
  {
    Watch watch;
    ExpectThrow<taf::JceDecodeRequireNotExist>(
        [&] { DecodeTupResponse(rsp, packet.data(), packet.size()); }, "require field not exist, tag: 1");
  }
  // The response struct carries the nesting in a field it does not know (tag 5).
  const std::vector<char> value = Repeat("5A", kMegabyte, "0A");
  const UniAttribute::Table2 table = {{"", {{"int32", {'\x0C'}}}}, {"tRsp", {{"ZELK.GetLivingInfoRsp", value}}}};
  taf::JceWriter writer;
  writer.write(table, 0);
  taf::JceWriter fields;
  fields.write(int16_t{2}, 1);
  fields.write(int32_t{0}, 4);
  fields.write(std::string("s"), 5);
  fields.write(std::string("f"), 6);
  fields.write(std::vector<char>(writer.data(), writer.data() + writer.size()), 7);
  std::vector<char> big(4, '\0');
  big.insert(big.end(), fields.data(), fields.data() + fields.size());
  Watch watch(8 * kMegabyte);  // the packet keeps its own copies of the attribute bytes
  ExpectThrow<taf::JceDecodeException>([&] { DecodeTupResponse(rsp, big.data(), big.size()); },
                                       "nesting too deep, tag: 5");
}

}  // namespace
