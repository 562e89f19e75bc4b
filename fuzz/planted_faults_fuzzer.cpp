// Not a fuzz target of the project: faults that the fuzz lane must catch, planted one at a
// time. scripts/fuzz.sh runs it before the real targets, with their sanitizer options and
// libFuzzer limits, once per fault, and stops when one of them is not caught the way it
// should be: then its options or limits no longer catch what they are there for.
//
// REPLAY_FUZZ_PLANT picks the fault:
//   leak     every input loses a block of kLeakSize bytes; the per-input leak check
//            reports it ("Direct leak of 4242 byte(s)")
//   huge     every input allocates kHugeSize bytes at once; -malloc_limit_mb stops it
//            ("out-of-memory (malloc(1073741824))")
//   growth   every input adds kGrowthStep bytes to a buffer that stays reachable and grows
//            by reallocation, so that neither the leak check nor libFuzzer's count of
//            mallocs and frees sees anything; the kept-heap bound of fuzz_check.h stops it
//            (well before the RSS limit)
// With any other value, or none, it ends at once with status 2.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_check.h"

namespace {

constexpr size_t kLeakSize = 4242;
constexpr size_t kHugeSize = size_t{1} << 30;
constexpr size_t kGrowthStep = size_t{1} << 20;

enum class Plant { kLeak, kHuge, kGrowth };
Plant g_plant = Plant::kLeak;

// What the faults allocate goes through here, so that the compiler keeps every allocation.
char* volatile g_block = nullptr;
std::vector<char>* g_kept = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const char* plant = std::getenv("REPLAY_FUZZ_PLANT");
  if (plant != nullptr && std::strcmp(plant, "leak") == 0) {
    g_plant = Plant::kLeak;
  } else if (plant != nullptr && std::strcmp(plant, "huge") == 0) {
    g_plant = Plant::kHuge;
  } else if (plant != nullptr && std::strcmp(plant, "growth") == 0) {
    g_plant = Plant::kGrowth;
    // Allocated before the first input: from then on the buffer only moves, a malloc and a
    // free for each step of its capacity.
    g_kept = new std::vector<char>();
    g_kept->reserve(kGrowthStep);
  } else {
    std::fprintf(stderr, "fuzz_planted_faults: set REPLAY_FUZZ_PLANT to leak, huge or growth\n");
    std::exit(2);
  }
  return 0;
}

FUZZ_TARGET(data, size) {
  switch (g_plant) {
    case Plant::kLeak:
      g_block = new char[kLeakSize];
      g_block[0] = static_cast<char>(size);
      g_block = nullptr;  // the only pointer to it gone
      break;
    case Plant::kHuge:
      g_block = new char[kHugeSize];
      g_block[0] = static_cast<char>(size);
      delete[] g_block;
      g_block = nullptr;
      break;
    case Plant::kGrowth:
      g_kept->resize(g_kept->size() + kGrowthStep, size > 0 ? static_cast<char>(data[0]) : '\0');
      break;
  }
}
