// The large-page advice: only whole large pages inside the buffer are advised, the
// buffer's bytes stay as they were, and an answer's text advises only what is written.
#include "port/large_pages.h"

#include "json/answer_text.h"
#include "json/text_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#endif

namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;

#if defined(__linux__)

struct Range {
  std::uintptr_t begin;
  std::uintptr_t end;
  bool operator==(const Range& other) const { return begin == other.begin && end == other.end; }
};

// The parts of [begin, end) whose mapping carries the huge-page advice ("hg"), merged.
std::vector<Range> AdvisedRanges(std::uintptr_t begin, std::uintptr_t end) {
  std::ifstream smaps("/proc/self/smaps");
  std::vector<Range> advised;
  std::string line;
  Range current{0, 0};
  while (std::getline(smaps, line)) {
    std::uintptr_t from = 0;
    std::uintptr_t to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-') {
      current = {from, to};
      continue;
    }
    if (line.rfind("VmFlags:", 0) != 0) continue;
    if ((" " + line + " ").find(" hg ") == std::string::npos) continue;
    const std::uintptr_t a = std::max(current.begin, begin);
    const std::uintptr_t b = std::min(current.end, end);
    if (a >= b) continue;
    if (!advised.empty() && advised.back().end == a) {
      advised.back().end = b;
    } else {
      advised.push_back({a, b});
    }
  }
  return advised;
}

TEST(PreferLargePages, AdvisesTheWholeLargePagesInsideTheBufferOnly) {
  if (std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").fail()) {
    GTEST_SKIP() << "no transparent huge pages on this kernel";
  }
  struct Case {
    const char* what;
    std::uintptr_t offset;  // of the buffer, from a large-page boundary
    std::uintptr_t size;
    std::uintptr_t advised_from;  // offsets; equal when nothing is advised
    std::uintptr_t advised_to;
  };
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const Case cases[] = {
      {"empty", 0, 0, 0, 0},
      {"inside one large page", 4096, kLargePage - 8192, 0, 0},
      {"one large page exactly", 0, kLargePage, 0, kLargePage},
      {"one byte short of a large page", 0, kLargePage - 1, 0, 0},
      {"unaligned over one whole page", 100, 2 * kLargePage, kLargePage, 2 * kLargePage},
      {"unaligned over two whole pages", kLargePage - page, 3 * kLargePage, kLargePage, 3 * kLargePage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A mapping of its own, starting at a large-page boundary, with room on both sides.
    const size_t length = 6 * kLargePage;
    void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const auto raw = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t base = (raw + kLargePage - 1) & ~(kLargePage - 1);
    auto* buffer = reinterpret_cast<unsigned char*>(base + c.offset);
    std::vector<unsigned char> pattern(c.size);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<unsigned char>(i * 131 + 7);
    if (c.size > 0) std::memcpy(buffer, pattern.data(), c.size);

    port::PreferLargePages(buffer, c.size);

    std::vector<Range> expected;
    if (c.advised_to > c.advised_from) expected.push_back({base + c.advised_from, base + c.advised_to});
    EXPECT_EQ(AdvisedRanges(raw, raw + length), expected);
    EXPECT_TRUE(c.size == 0 || std::memcmp(buffer, pattern.data(), c.size) == 0);
    munmap(mapped, length);
  }
}

// The writer's room beyond the estimate is often left untouched: only the part it will
// write asks for large pages, so no large page backs the room.
TEST(PreferLargePages, AnAnswerTextAdvisesOnlyWhatTheWriterWillWrite) {
  if (std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").fail()) {
    GTEST_SKIP() << "no transparent huge pages on this kernel";
  }
  constexpr size_t kWritten = 6 << 20;
  constexpr size_t kSize = 12 << 20;
  // A fresh block: one kept from an earlier text was advised for that text.
  LocalJsonStruct::TextBlocks::ReleaseKept();
  LocalJsonStruct::TextBlocks::Open();
  const LocalJsonStruct::AnswerText text(kSize, kWritten);
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
  const std::vector<Range> advised = AdvisedRanges(begin, begin + kSize);
  ASSERT_FALSE(advised.empty());
  EXPECT_LE(advised.back().end, begin + kWritten);
}

#else

TEST(PreferLargePages, LeavesTheBufferAsItWas) {
  std::vector<unsigned char> buffer(3 * kLargePage);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i * 131 + 7);
  const std::vector<unsigned char> before = buffer;
  port::PreferLargePages(buffer.data(), buffer.size());
  EXPECT_EQ(buffer, before);
}

#endif

}  // namespace
