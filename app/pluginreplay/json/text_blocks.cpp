#include "json/text_blocks.h"

#include <array>
#include <atomic>
#include <mutex>
#include <new>

#include "port/large_pages.h"
#include "port/page_memory.h"

namespace LocalJsonStruct {
namespace {

// Blocks come in whole large pages, so that a kept block fits the next text of about the
// same size and large pages back all of it.
constexpr size_t kGrain = size_t{2} << 20;

struct Kept {
  std::mutex mutex;
  std::array<TextBlocks::Block, TextBlocks::kKeptBlocks> blocks{};
  bool open = true;
  std::atomic<size_t> taken{0};
};

// Never destroyed: a task still finishing while the process exits may hand its block
// back after static destruction has begun.
Kept& State() {
  static Kept* const kept = new Kept;
  return *kept;
}

void Unmap(TextBlocks::Block block) {
  if (block.data != nullptr) port::UnmapPages(block.data, block.capacity);
}

}  // namespace

TextBlocks::Block TextBlocks::Take(size_t size, size_t written) {
  Kept& kept = State();
  {
    std::lock_guard<std::mutex> lock(kept.mutex);
    Block* best = nullptr;
    for (Block& block : kept.blocks) {
      if (block.data == nullptr || block.capacity < size) continue;
      if (best == nullptr || block.capacity < best->capacity) best = &block;
    }
    if (best != nullptr) {
      const Block taken = *best;
      *best = Block{};
      kept.taken += taken.capacity;
      return taken;
    }
  }
  if (size > static_cast<size_t>(-1) - kGrain) throw std::bad_alloc();
  const size_t capacity = (size + kGrain - 1) / kGrain * kGrain;
  void* data = port::MapPages(capacity);
  if (data == nullptr) throw std::bad_alloc();
  port::PreferLargePages(data, written < size ? written : size);
  kept.taken += capacity;
  return Block{static_cast<char*>(data), capacity};
}

void TextBlocks::Give(Block block) {
  if (block.data == nullptr) return;
  Kept& kept = State();
  kept.taken -= block.capacity;
  if (block.capacity <= kMaxKeptBlock) {
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.open) {
      // An empty place, else the smallest block kept, if this one is larger: the larger
      // one serves every text the smaller one would.
      Block* place = nullptr;
      for (Block& candidate : kept.blocks) {
        if (candidate.data == nullptr) {
          place = &candidate;
          break;
        }
        if (place == nullptr || candidate.capacity < place->capacity) place = &candidate;
      }
      if (place->data == nullptr || place->capacity < block.capacity) {
        const Block out = *place;
        *place = block;
        block = out;
      }
    }
  }
  Unmap(block);
}

void TextBlocks::ReleaseKept() {
  Kept& kept = State();
  std::array<Block, kKeptBlocks> out{};
  {
    std::lock_guard<std::mutex> lock(kept.mutex);
    kept.open = false;
    out = kept.blocks;
    kept.blocks = {};
  }
  for (const Block& block : out) Unmap(block);
}

void TextBlocks::Open() {
  Kept& kept = State();
  std::lock_guard<std::mutex> lock(kept.mutex);
  kept.open = true;
}

size_t TextBlocks::TakenBytes() { return State().taken.load(); }

size_t TextBlocks::KeptBytes() {
  Kept& kept = State();
  std::lock_guard<std::mutex> lock(kept.mutex);
  size_t bytes = 0;
  for (const Block& block : kept.blocks) bytes += block.capacity;
  return bytes;
}

}  // namespace LocalJsonStruct
