// The kept text blocks: a steady answer writes where the last one did, what is kept is
// bounded, and Release gives it all back.
#include "json/text_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "json/answer_text.h"

namespace {

using LocalJsonStruct::AnswerText;
using LocalJsonStruct::TextBlocks;

constexpr size_t kMiB = size_t{1} << 20;

class TextBlocksTest : public ::testing::Test {
 protected:
  // Every case starts with nothing kept, and leaves nothing kept.
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    TextBlocks::ReleaseKept();
    TextBlocks::Open();
  }
};

TEST_F(TextBlocksTest, ASteadyAnswerWritesIntoTheBlockOfTheLastOne) {
  const char* first = nullptr;
  {
    AnswerText text(5 * kMiB);
    std::memset(text.bytes(), 'a', text.size());
    first = text.data();
    EXPECT_EQ(TextBlocks::TakenBytes(), 6 * kMiB);  // whole large pages
  }
  EXPECT_EQ(TextBlocks::TakenBytes(), 0u);
  EXPECT_EQ(TextBlocks::KeptBytes(), 6 * kMiB);
  AnswerText again(5 * kMiB + 100);
  EXPECT_EQ(again.data(), first);
  EXPECT_EQ(TextBlocks::KeptBytes(), 0u);
}

TEST_F(TextBlocksTest, ASmallTextTakesNoBlock) {
  { AnswerText text(TextBlocks::kLargeText - 1); }
  EXPECT_EQ(TextBlocks::KeptBytes(), 0u);
}

// What is kept: at most kKeptBlocks blocks, the largest of those handed back, none above
// kMaxKeptBlock; a text takes the smallest kept block it fits in.
TEST_F(TextBlocksTest, WhatIsKeptIsBounded) {
  struct Case {
    const char* name;
    std::vector<size_t> texts;  // taken together, then handed back
    size_t kept;
  };
  const Case cases[] = {
      {"one text above the bound keeps nothing", {TextBlocks::kMaxKeptBlock + 1}, 0},
      {"the bound itself is kept", {TextBlocks::kMaxKeptBlock}, TextBlocks::kMaxKeptBlock},
      {"three texts keep the two largest", {6 * kMiB, 10 * kMiB, 8 * kMiB}, 18 * kMiB},
      {"a larger one replaces the smaller", {10 * kMiB, 6 * kMiB, 20 * kMiB}, 30 * kMiB},
  };
  static_assert(TextBlocks::kKeptBlocks == 2, "the cases are written for two blocks");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    {
      std::vector<AnswerText> texts;
      for (size_t size : c.texts) texts.emplace_back(size);
    }
    EXPECT_EQ(TextBlocks::KeptBytes(), c.kept);
    EXPECT_EQ(TextBlocks::TakenBytes(), 0u);
  }

  Reset();
  const char* small = nullptr;
  {
    AnswerText a(6 * kMiB);
    AnswerText b(20 * kMiB);
    small = a.data();
  }
  AnswerText fits(5 * kMiB);
  EXPECT_EQ(fits.data(), small);
  EXPECT_EQ(TextBlocks::KeptBytes(), 20 * kMiB);
}

TEST_F(TextBlocksTest, ReleaseGivesEverythingBackAndKeepsNothingUntilOpened) {
  { AnswerText kept(8 * kMiB); }
  AnswerText late(8 * kMiB);  // still being written while the plug-in is released
  TextBlocks::ReleaseKept();
  EXPECT_EQ(TextBlocks::KeptBytes(), 0u);
  late = AnswerText();
  EXPECT_EQ(TextBlocks::KeptBytes(), 0u);
  EXPECT_EQ(TextBlocks::TakenBytes(), 0u);
  TextBlocks::Open();
  { AnswerText next(8 * kMiB); }
  EXPECT_EQ(TextBlocks::KeptBytes(), 8 * kMiB);
}

TEST_F(TextBlocksTest, AMovedTextHandsItsBlockOnOnce) {
  AnswerText a(5 * kMiB);
  const char* data = a.data();
  AnswerText b(std::move(a));
  EXPECT_EQ(b.data(), data);
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(TextBlocks::TakenBytes(), 6 * kMiB);
  b = AnswerText(5 * kMiB);  // the old block is handed back, a new one taken
  EXPECT_EQ(TextBlocks::TakenBytes(), 6 * kMiB);
  EXPECT_EQ(TextBlocks::KeptBytes(), 6 * kMiB);
}

}  // namespace
