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
};

// Whether blocks handed back are kept, and the bytes taken: trivially destroyed, so that
// they outlive every task that may still hand a block back at the process's exit.
std::atomic<bool> g_open{true};
std::atomic<size_t> g_taken{0};
std::atomic<Kept*> g_kept{nullptr};
std::atomic<TextBlocks::Observer> g_observer{nullptr};

void Tell(std::ptrdiff_t bytes) {
  if (TextBlocks::Observer observer = g_observer.load(std::memory_order_relaxed)) observer(bytes);
}

// Made by the first large text and never destroyed, for the same reason. The library is
// pinned from its first start on, so this is never unmapped with the library; one
// unloaded before its first start never made it.
Kept& State() {
  static Kept* const kept = [] {
    Kept* made = new Kept;
    g_kept.store(made, std::memory_order_release);
    return made;
  }();
  return *kept;
}

void Unmap(TextBlocks::Block block) {
  if (block.data != nullptr) port::UnmapPages(block.data, block.capacity);
}

// The smallest kept block of at least `size` bytes, out of the kept ones; none when no
// kept block fits.
TextBlocks::Block TakeKept(size_t size) {
  Kept& kept = State();
  std::lock_guard<std::mutex> lock(kept.mutex);
  TextBlocks::Block* best = nullptr;
  for (TextBlocks::Block& block : kept.blocks) {
    if (block.data == nullptr || block.capacity < size) continue;
    if (best == nullptr || block.capacity < best->capacity) best = &block;
  }
  if (best == nullptr) return TextBlocks::Block{};
  const TextBlocks::Block taken = *best;
  *best = TextBlocks::Block{};
  return taken;
}

}  // namespace

TextBlocks::Block TextBlocks::Take(size_t size, size_t written) {
  Block taken = TakeKept(size);
  if (taken.data == nullptr) {
    if (size > static_cast<size_t>(-1) - kGrain) throw std::bad_alloc();
    const size_t capacity = (size + kGrain - 1) / kGrain * kGrain;
    void* data = port::MapPages(capacity);
    if (data == nullptr) throw std::bad_alloc();
    port::PreferLargePages(data, written < size ? written : size);
    taken = Block{static_cast<char*>(data), capacity};
  }
  g_taken += taken.capacity;
  Tell(static_cast<std::ptrdiff_t>(taken.capacity));
  return taken;
}

void TextBlocks::Give(Block block) {
  if (block.data == nullptr) return;
  g_taken -= block.capacity;
  Tell(-static_cast<std::ptrdiff_t>(block.capacity));
  if (block.capacity <= kMaxKeptBlock) {
    Kept& kept = State();
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (g_open.load()) {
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
  // Closed first: a block handed back from here on is not kept, whichever way it races
  // with the clearing below (both read and write the blocks under the lock).
  g_open.store(false);
  Kept* kept = g_kept.load(std::memory_order_acquire);
  if (kept == nullptr) return;
  std::array<Block, kKeptBlocks> out{};
  {
    std::lock_guard<std::mutex> lock(kept->mutex);
    out = kept->blocks;
    kept->blocks = {};
  }
  for (const Block& block : out) Unmap(block);
}

void TextBlocks::Open() { g_open.store(true); }

void TextBlocks::Observe(Observer observer) { g_observer.store(observer); }

size_t TextBlocks::TakenBytes() { return g_taken.load(); }

size_t TextBlocks::KeptBytes() {
  Kept* kept = g_kept.load(std::memory_order_acquire);
  if (kept == nullptr) return 0;
  std::lock_guard<std::mutex> lock(kept->mutex);
  size_t bytes = 0;
  for (const Block& block : kept->blocks) bytes += block.capacity;
  return bytes;
}

}  // namespace LocalJsonStruct
