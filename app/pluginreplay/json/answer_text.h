// An answer's JSON text as the writer hands it over: exactly its bytes, without a
// terminating zero, in one block of at most 1/16 and 64 bytes more (the room the writer
// may keep for escapes, json_writer.cpp).
//
// A std::string of that size would be filled with zeros before the writer writes it, and
// for an answer of tens of megabytes that fill is a pass over memory of its own (and,
// in counted instructions, one per byte). This block is written once, by the writer.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace LocalJsonStruct {

// Blocks that answers' texts have given back, for the next answers to write into.
//
// The allocator hands a worker's text of a few hundred kilobytes fresh pages time and
// again: it maps a block that large for itself, or gives the top of its heap back to the
// system once the text and its record are freed, and every 4 KiB page then costs a fault
// on the next answer's first touch. A block kept here has its pages already. What is
// kept is bounded: at most kKeptBlocks blocks (as many answers written at the same time
// as find one), each of at most kKeptBlockBytes. A larger text asks for large pages
// instead (answer_text.cpp), which cost one fault per 2 MiB, so keeping its block would
// hold megabytes between answers to save a few faults. Thread-safe.
class TextBlocks {
 public:
  static constexpr size_t kKeptBlocks = 4;
  static constexpr size_t kKeptBlockBytes = size_t{4} << 20;

  TextBlocks() = default;
  ~TextBlocks() = default;
  TextBlocks(const TextBlocks&) = delete;
  TextBlocks& operator=(const TextBlocks&) = delete;

  // The smallest kept block of at least `size` bytes, taken out of the list, and its
  // capacity; null (and `capacity` left alone) when none fits.
  std::unique_ptr<char[]> Take(size_t size, size_t& capacity);
  // Keeps `block` when it is within the bound and there is room, else frees it.
  void GiveBack(std::unique_ptr<char[]> block, size_t capacity);
  // Frees every kept block; from then on every block given back is freed.
  void Close();

  size_t kept_blocks() const;
  size_t kept_bytes() const;

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t capacity = 0;
  };

  mutable std::mutex mutex_;
  // A fixed array: giving a block back never allocates.
  Block kept_[kKeptBlocks];
  bool closed_ = false;
};

class AnswerText {
 public:
  AnswerText() = default;
  // `size` bytes for the writer, who writes at least the first `written` of them (all,
  // unless said otherwise) and shortens the text to what it wrote. Those first bytes of
  // a text of several megabytes ask for large pages before that first touch; room the
  // writer may leave untouched asks for none, so that no large page backs it. With
  // `blocks`, the block is one they kept when one fits, and goes back to them with the text.
  AnswerText(size_t size, size_t written, TextBlocks* blocks = nullptr);
  explicit AnswerText(size_t size) : AnswerText(size, size) {}
  ~AnswerText();
  AnswerText(AnswerText&& other) noexcept;
  AnswerText& operator=(AnswerText&& other) noexcept;

  // Never null, also for an empty text, so that it can be handed on as it is.
  const char* data() const { return bytes_ ? bytes_.get() : ""; }
  size_t size() const { return size_; }
  std::string_view view() const { return {data(), size_}; }
  std::string str() const { return std::string(view()); }

  // The writer's access while it writes.
  char* bytes() { return bytes_.get(); }
  // The text is the first `size` bytes the writer wrote; the rest of the block is not
  // part of it.
  void Shorten(size_t size) { size_ = size < size_ ? size : size_; }

 private:
  void GiveBack();

  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0;
  size_t capacity_ = 0;
  TextBlocks* blocks_ = nullptr;
};

}  // namespace LocalJsonStruct
