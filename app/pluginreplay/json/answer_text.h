// An answer's JSON text as the writer hands it over: exactly its bytes, without a
// terminating zero, in one block of at most 1/16 and 64 bytes more (the room the writer
// may keep for escapes, json/json_writer_body.h).
//
// A std::string of that size would be filled with zeros before the writer writes it, and
// for an answer of tens of megabytes that fill is a pass over memory of its own (and,
// in counted instructions, one per byte). This block is written once, by the writer.
// A large text's block is one of the kept blocks (text_blocks.h), handed back when the
// text goes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "json/text_blocks.h"

namespace LocalJsonStruct {

class AnswerText {
 public:
  AnswerText() = default;
  // `size` bytes for the writer, who writes at least the first `written` of them (all,
  // unless said otherwise) and shortens the text to what it wrote. Those first bytes of
  // a text of several megabytes ask for large pages before that first touch; room the
  // writer may leave untouched asks for none, so that no large page backs it.
  AnswerText(size_t size, size_t written);
  explicit AnswerText(size_t size) : AnswerText(size, size) {}
  ~AnswerText() { TextBlocks::Give(block_); }
  AnswerText(AnswerText&& other) noexcept
      : bytes_(std::move(other.bytes_)),
        block_(std::exchange(other.block_, TextBlocks::Block{})),
        size_(std::exchange(other.size_, 0)) {}
  AnswerText& operator=(AnswerText&& other) noexcept {
    if (this != &other) {
      TextBlocks::Give(std::exchange(block_, std::exchange(other.block_, TextBlocks::Block{})));
      bytes_ = std::move(other.bytes_);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  AnswerText(const AnswerText&) = delete;
  AnswerText& operator=(const AnswerText&) = delete;

  // Never null, also for an empty text, so that it can be handed on as it is.
  const char* data() const { return storage() != nullptr ? storage() : ""; }
  size_t size() const { return size_; }
  std::string_view view() const { return {data(), size_}; }
  std::string str() const { return std::string(view()); }

  // The writer's access while it writes.
  char* bytes() { return storage(); }
  // The text is the first `size` bytes the writer wrote; the rest of the block is not
  // part of it.
  void Shorten(size_t size) { size_ = size < size_ ? size : size_; }

 private:
  char* storage() const { return block_.data != nullptr ? block_.data : bytes_.get(); }

  // One of the two holds the text: a text below TextBlocks::kLargeText its own block, a
  // larger one a kept block.
  std::unique_ptr<char[]> bytes_;
  TextBlocks::Block block_;
  size_t size_ = 0;
};

}  // namespace LocalJsonStruct
