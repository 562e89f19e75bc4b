// Shared by the fuzz targets.
//
// FUZZ_CHECK(condition): a failed property aborts, so libFuzzer keeps the input that
// broke it.
//
// FUZZ_TARGET(data, size) { ... }: the target's body, as libFuzzer's entry. Around each
// input it reads the sanitizer's count of the heap the program holds
// (__sanitizer_get_current_allocated_bytes: bytes asked for and not yet freed; not the
// quarantine, the redzones or the allocator's caches) and adds what the input left behind
// to a sum over the run. The sum must stay within kKeptHeapBound. That catches memory kept
// in reachable state from one input to the next, which the leak check does not report
// and the count of mallocs and frees does not see either when the state grows by
// reallocation (each step frees as much as it allocates). libFuzzer's own memory, its
// corpus growing with the run, is allocated between inputs and stays out of the sum; so
// do the sanitizer's quarantine and caches, which the process's RSS includes. At exit the
// sum and its highest point are printed ("fuzz_check: heap kept ..."), for scripts/fuzz.sh.
#pragma once

#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                              \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

namespace fuzzcheck {

// What all inputs of a run may keep, together. The targets keep nothing by design; what
// legitimately stays is made once (the process's worker pool, the libraries' lazily built
// tables: some 20 KB) and is far below this. Kept by every input, a few hundred bytes
// cross it within a CI run of 30 s on two cores, a few bytes within a run of 20 minutes.
inline constexpr long long kKeptHeapBound = 16LL << 20;

class KeptHeap {
 public:
  // Called after every input with the heap in use before and after it.
  void Add(size_t before, size_t after) {
    kept_ += static_cast<long long>(after) - static_cast<long long>(before);
    ++inputs_;
    if (kept_ <= most_) return;
    most_ = kept_;
    if (most_ > kKeptHeapBound) {
      std::fprintf(stderr,
                   "fuzz_check: heap kept by the inputs over the bound: %lld bytes after %llu inputs "
                   "(this one kept %lld), bound %lld\n",
                   kept_, inputs_, static_cast<long long>(after) - static_cast<long long>(before),
                   kKeptHeapBound);
      std::abort();
    }
  }

  ~KeptHeap() {
    // Runs when libFuzzer ends normally (exit), after its final stats.
    std::fprintf(stderr, "fuzz_check: heap kept by %llu inputs: %lld bytes, at most %lld, bound %lld\n", inputs_,
                 kept_, most_, kKeptHeapBound);
  }

 private:
  long long kept_ = 0;
  long long most_ = 0;
  unsigned long long inputs_ = 0;
};

inline KeptHeap& Kept() {
  static KeptHeap kept;
  return kept;
}

}  // namespace fuzzcheck

#define FUZZ_TARGET(data, size)                                                   \
  static void FuzzTargetBody(const uint8_t* data, size_t size);                    \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {        \
    fuzzcheck::KeptHeap& kept = fuzzcheck::Kept();                                 \
    const size_t before = __sanitizer_get_current_allocated_bytes();               \
    FuzzTargetBody(data, size);                                                    \
    kept.Add(before, __sanitizer_get_current_allocated_bytes());                   \
    return 0;                                                                      \
  }                                                                                \
  static void FuzzTargetBody(const uint8_t* data, size_t size)
