#include "json/answer_text.h"

#include <utility>

#include "port/large_pages.h"

namespace LocalJsonStruct {
namespace {

// From this size on, a text asks for large pages: below it, it holds one at most. A
// text this large is mapped afresh by the allocator for every answer, and each 4 KiB
// page of it took a fault on first touch: half the time of writing the text.
constexpr size_t kLargeText = size_t{4} << 20;
static_assert(TextBlocks::kKeptBlockBytes <= kLargeText,
              "a kept block is one that large pages would not make cheap in faults");

}  // namespace

std::unique_ptr<char[]> TextBlocks::Take(size_t size, size_t& capacity) {
  std::lock_guard<std::mutex> lock(mutex_);
  Block* best = nullptr;
  for (Block& block : kept_) {
    if (block.bytes && block.capacity >= size && (best == nullptr || block.capacity < best->capacity)) best = &block;
  }
  if (best == nullptr) return nullptr;
  capacity = best->capacity;
  best->capacity = 0;
  return std::move(best->bytes);
}

void TextBlocks::GiveBack(std::unique_ptr<char[]> block, size_t capacity) {
  if (!block || capacity > kKeptBlockBytes) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  // A full list keeps its larger blocks: they serve every text the smaller ones do.
  Block* smallest = nullptr;
  for (Block& slot : kept_) {
    if (!slot.bytes) {
      smallest = &slot;
      break;
    }
    if (smallest == nullptr || slot.capacity < smallest->capacity) smallest = &slot;
  }
  if (smallest->bytes && smallest->capacity >= capacity) return;
  // The block replaced is freed once the lock is let go.
  std::swap(smallest->bytes, block);
  smallest->capacity = capacity;
}

void TextBlocks::Close() {
  Block freed[kKeptBlocks];
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  for (size_t i = 0; i < kKeptBlocks; ++i) std::swap(freed[i], kept_[i]);
}

size_t TextBlocks::kept_blocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = 0;
  for (const Block& block : kept_) count += block.bytes ? 1 : 0;
  return count;
}

size_t TextBlocks::kept_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t bytes = 0;
  for (const Block& block : kept_) bytes += block.bytes ? block.capacity : 0;
  return bytes;
}

// Not value-initialised: `new char[size]` leaves the bytes to the writer.
AnswerText::AnswerText(size_t size, size_t written, TextBlocks* blocks) : size_(size), blocks_(blocks) {
  if (blocks != nullptr) bytes_ = blocks->Take(size, capacity_);
  if (bytes_) return;
  bytes_.reset(new char[size]);
  capacity_ = size;
  if (written > size) written = size;
  if (written >= kLargeText) port::PreferLargePages(bytes_.get(), written);
}

AnswerText::~AnswerText() { GiveBack(); }

AnswerText::AnswerText(AnswerText&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(other.size_), capacity_(other.capacity_), blocks_(other.blocks_) {
  other.size_ = 0;
  other.capacity_ = 0;
  other.blocks_ = nullptr;
}

AnswerText& AnswerText::operator=(AnswerText&& other) noexcept {
  if (this == &other) return *this;
  GiveBack();
  bytes_ = std::move(other.bytes_);
  size_ = other.size_;
  capacity_ = other.capacity_;
  blocks_ = other.blocks_;
  other.size_ = 0;
  other.capacity_ = 0;
  other.blocks_ = nullptr;
  return *this;
}

void AnswerText::GiveBack() {
  if (blocks_ == nullptr || !bytes_) return;
  // The destructor must not raise: a block that cannot be kept is freed.
  try {
    blocks_->GiveBack(std::move(bytes_), capacity_);
  } catch (...) {
  }
  bytes_.reset();
}

}  // namespace LocalJsonStruct
