// Counts the heap of a whole binary, for the tests and benchmarks that bound what a decode
// allocates. Include it in exactly one source file of the binary: it replaces the global
// operator new and delete, and their array forms. They keep the largest single block, the bytes in use and their
// high-water mark; exact counts, whatever the machine's load.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace heapcount {

inline std::atomic<size_t> largest_block{0};
inline std::atomic<size_t> in_use{0};
inline std::atomic<size_t> high_water{0};
// Set to n > 0, and the n-th allocation from then on raises std::bad_alloc, once: for the
// tests of what a failed allocation leaves behind.
inline std::atomic<int> fail_allocation{0};

// Every block carries its size in front, so that the unsized delete can count it back.
inline constexpr size_t kHeader = alignof(std::max_align_t);

inline void RaiseTo(std::atomic<size_t>& mark, size_t value) {
  size_t seen = mark.load(std::memory_order_relaxed);
  while (value > seen && !mark.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// `size` bytes more in use, or fewer: the heap's blocks and what is counted with them.
inline void Take(size_t size) {
  RaiseTo(high_water, in_use.fetch_add(size, std::memory_order_relaxed) + size);
}
inline void GiveBack(size_t size) { in_use.fetch_sub(size, std::memory_order_relaxed); }

// Memory in use besides the heap's, counted with it (the answers' text blocks, whose
// observer this is: json/text_blocks.h): `bytes` taken, or given back when negative.
inline void CountBeside(std::ptrdiff_t bytes) {
  if (bytes >= 0) {
    Take(static_cast<size_t>(bytes));
  } else {
    GiveBack(static_cast<size_t>(-bytes));
  }
}

// The most heap a call has in use at once above what was in use before it.
template <class F>
size_t PeakAbove(F&& call) {
  const size_t before = in_use.load();
  high_water = before;
  call();
  return high_water.load() - before;
}

}  // namespace heapcount

// Kept out of line: inlined into a new or delete expression, the malloc() and free()
// would look to the optimiser like new'ed memory released with the wrong function.
[[gnu::noinline]] void* operator new(size_t size) {
  if (heapcount::fail_allocation.load(std::memory_order_relaxed) > 0 &&
      heapcount::fail_allocation.fetch_sub(1) == 1) {
    throw std::bad_alloc();
  }
  heapcount::RaiseTo(heapcount::largest_block, size);
  auto* block = static_cast<unsigned char*>(std::malloc(size + heapcount::kHeader));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<size_t*>(block) = size;
  heapcount::Take(size);
  return block + heapcount::kHeader;
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  unsigned char* block = static_cast<unsigned char*>(p) - heapcount::kHeader;
  heapcount::GiveBack(*reinterpret_cast<size_t*>(block));
  std::free(block);
}
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { operator delete(p); }
// The array forms too: the standard library's route them to the forms above, but a
// sanitizer's runtime replaces them on its own, and an answer's text is a `new char[]`.
[[gnu::noinline]] void* operator new[](size_t size) { return operator new(size); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { operator delete(p); }
[[gnu::noinline]] void operator delete[](void* p, size_t) noexcept { operator delete(p); }
