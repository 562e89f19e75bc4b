// The blocks answers' texts are written into and kept between answers: a text takes the
// smallest kept block it fits, gives it back when it goes, and what is kept stays within
// the bound (kKeptBlocks blocks of at most kKeptBlockBytes) until Close frees it all.
#include "json/answer_text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "json/json_writer.h"
#include "json/result_records.h"

namespace {

using LocalJsonStruct::AnswerText;
using LocalJsonStruct::TextBlocks;

constexpr size_t kMost = TextBlocks::kKeptBlockBytes;

// Texts of these sizes, alive at once, then gone in order.
void WriteAndDrop(TextBlocks& blocks, const std::vector<size_t>& sizes) {
  std::vector<AnswerText> texts;
  for (size_t size : sizes) {
    texts.emplace_back(size, size, &blocks);
    std::memset(texts.back().bytes(), 'x', size);
  }
}

TEST(TextBlocks, KeepWhatTheBoundAllowsAndReuseIt) {
  struct Case {
    const char* name;
    std::vector<std::vector<size_t>> rounds;  // each round's texts live at the same time
    size_t kept_blocks;
    size_t kept_bytes;
  };
  const Case cases[] = {
      {"one text, then its block is kept", {{1000}}, 1, 1000},
      {"the same size again takes the same block", {{1000}, {1000}}, 1, 1000},
      {"a smaller text takes the larger block", {{1000}, {10}}, 1, 1000},
      {"a larger text gets a block of its own; both are kept", {{1000}, {5000}}, 2, 6000},
      {"the largest block kept is the bound", {{kMost}}, 1, kMost},
      {"a much larger text gives its block back", {{1000}, {kMost + 1}}, 1, 1000},
      {"four at once are kept", {{1, 2, 3, 4}}, 4, 10},
      {"of five at once the four larger are kept", {{5, 1, 4, 2, 3}}, 4, 14},
      {"a full list trades its smallest for a larger block", {{1, 2, 3, 4}, {1, 2, 3, 4, 9}}, 4, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextBlocks blocks;
    for (const std::vector<size_t>& round : c.rounds) WriteAndDrop(blocks, round);
    EXPECT_EQ(blocks.kept_blocks(), c.kept_blocks);
    EXPECT_EQ(blocks.kept_bytes(), c.kept_bytes);
  }
}

// The text after the first writes into the first one's block, the steady state of a
// worker's answers; a text moved on carries its block with it.
TEST(TextBlocks, TheNextTextWritesIntoTheBlockTheLastGaveBack) {
  TextBlocks blocks;
  const char* first = nullptr;
  {
    AnswerText text(4096, 4096, &blocks);
    first = text.data();
    AnswerText moved = std::move(text);
    EXPECT_EQ(moved.data(), first);
    EXPECT_EQ(blocks.kept_blocks(), 0u);
  }
  ASSERT_EQ(blocks.kept_blocks(), 1u);
  AnswerText again(4000, 4000, &blocks);
  EXPECT_EQ(again.data(), first);
  EXPECT_EQ(again.size(), 4000u);
  EXPECT_EQ(blocks.kept_blocks(), 0u);
}

TEST(TextBlocks, CloseFreesEveryBlockAndKeepsNoneAfter) {
  TextBlocks blocks;
  WriteAndDrop(blocks, {100, 200});
  ASSERT_EQ(blocks.kept_blocks(), 2u);
  AnswerText late(300, 300, &blocks);
  blocks.Close();
  EXPECT_EQ(blocks.kept_blocks(), 0u);
  late = AnswerText();
  WriteAndDrop(blocks, {100});
  EXPECT_EQ(blocks.kept_blocks(), 0u);
  EXPECT_EQ(blocks.kept_bytes(), 0u);
}

// Written into a kept block, a text is the same text: the block's earlier bytes do not
// show, whether the writer's one pass fits or it counts first (escapes beyond its room).
TEST(TextBlocks, AKeptBlockWritesTheSameText) {
  LocalJsonStruct::HighlightReplayInfo plain;
  plain.valid = true;
  plain.anchor_nick = "nick";
  plain.highlight_list.resize(50);
  LocalJsonStruct::HighlightReplayInfo escaped = plain;
  for (LocalJsonStruct::HighlightListItem& item : escaped.highlight_list) item.title = std::string(40, '"');
  TextBlocks blocks;
  WriteAndDrop(blocks, {64 * 1024});
  for (const auto* record : {&plain, &escaped}) {
    bool replaced = false;
    const std::string expected = LocalJsonStruct::WriteCompact(*record, replaced).str();
    const AnswerText text = LocalJsonStruct::WriteCompact(*record, replaced, &blocks);
    EXPECT_EQ(text.view(), expected);
  }
}

}  // namespace
