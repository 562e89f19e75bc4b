// The blocks that large answer texts are written into, kept between answers.
//
// A text of several megabytes is handed to the host's callback and freed when the
// callback returns. Freed into the C library's allocator, a block that large goes back to
// the system (glibc maps every block above 32 MiB on its own, and unmaps it when freed),
// and the next answer of that size touches fresh pages again: 645 page faults for a
// text of 100,000 highlights, on every answer. A kept block is written again where the
// last text lay.
//
// The bound: a text below kLargeText never takes a block (the allocator serves those
// from memory it keeps); at most kKeptBlocks blocks are kept, each of at most
// kMaxKeptBlock bytes, so what the plug-in holds between answers is at most
// kKeptBlocks * kMaxKeptBlock, and nothing at all until an answer needed a block. A text
// larger than kMaxKeptBlock has a block of its own, given back to the system once its
// answer is done. ReleaseKept (the plug-in's Release) gives every kept block back, and
// blocks handed back after it are not kept until Open (InitPlugin).
#pragma once

#include <cstddef>

namespace LocalJsonStruct {

class TextBlocks {
 public:
  // From this size on a text is written into a block.
  static constexpr size_t kLargeText = size_t{4} << 20;
  // The largest block kept: room for the text of 100,000 highlights (42 MB) and of the
  // flood answer's 300,000 moments (51 MB).
  static constexpr size_t kMaxKeptBlock = size_t{64} << 20;
  // Two answers of that size at once; one at a time is what a host asks most.
  static constexpr size_t kKeptBlocks = 2;

  struct Block {
    char* data = nullptr;
    size_t capacity = 0;
  };

  // A block of at least `size` bytes: the smallest kept one that fits, else a new one,
  // whose first `written` bytes (those the writer is sure to write) ask for large pages
  // before their first touch; room the writer may leave untouched asks for none, so
  // that no large page backs it. Throws std::bad_alloc when the system has no memory.
  static Block Take(size_t size, size_t written);
  // Keeps the block for the next text, or gives it back to the system.
  static void Give(Block block);

  // Gives back every kept block, and keeps none handed back from now on.
  static void ReleaseKept();
  // Keeps blocks handed back again.
  static void Open();

  // For the tests: the bytes of the blocks kept now, and of those taken and not given
  // back yet.
  static size_t KeptBytes();
  static size_t TakenBytes();
  // For the tests and benchmarks that count an answer's memory with the heap's: called
  // with a block's bytes when a text takes it and with their negative when the text
  // hands it back, on the thread that does so. Null: none (the default).
  using Observer = void (*)(std::ptrdiff_t bytes);
  static void Observe(Observer observer);
};

}  // namespace LocalJsonStruct
