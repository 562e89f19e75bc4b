// Many threads converting at once get the same results as one thread alone.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/zelkutil.h"
#include "utf8_to_unicode_cases.h"

namespace {

// Converts each shared case once on the main thread, then has eight threads repeat the conversions
// and compare against those first outcomes. It checks consistency between runs, not correctness
// against the table's expected text.
struct Outcome {
  std::wstring text;
  bool result;
};

// The text is read back up to its terminator, so capacity must be at least 1.
Outcome Convert(const foundation_test::Utf8Case& c) {
  std::vector<wchar_t> buffer(c.capacity, L'\0');
  const bool result = zelkutil::Utf8ToUnicode(buffer.data(), c.capacity, c.text.c_str());
  return {buffer.data(), result};
}

TEST(Utf8ToUnicodeConcurrency, ThreadsDoNotDisturbEachOther) {
  const auto cases = foundation_test::Utf8Cases();
  std::vector<Outcome> alone;
  for (const auto& c : cases) alone.push_back(Convert(c));

  constexpr int kThreads = 8;
  constexpr int kRounds = 500;
  std::atomic<int> mismatches{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads already run.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        // Each thread walks the table from a different start.
        for (size_t k = 0; k < cases.size(); ++k) {
          // With 33 cases, thread 7 starts at 35 % 33 = 2, so all eight starts differ.
          const size_t i = (k + static_cast<size_t>(t) * 5) % cases.size();
          const Outcome o = Convert(cases[i]);
          if (o.text != alone[i].text || o.result != alone[i].result) mismatches.fetch_add(1);
        }
      }
    });
  }
  go.store(true);
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
