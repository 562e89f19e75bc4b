// The fakes under the thread mix the plug-in produces: many workers logging and
// sending, reply threads answering, a test thread answering at the same time.
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakehost/fake_host.h"
#include "port/port.h"

namespace {

using namespace std::chrono_literals;
using fakehost::FakeSignal;

// Four threads try to answer the same 1000 requests, so every index is contested. One Answer call
// per request may return true. The sum of true results, the empty pending set and a callback count
// of 1 per index check that separately, so a lost answer can't hide a double one.
TEST(FakeSignalConcurrency, RacingAnswerersAnswerEachRequestOnce) {
  constexpr size_t kRequests = 1000;
  std::vector<std::atomic<int>> calls(kRequests);
  // Declared after calls, so it is destroyed first: callbacks held by the fake refer to calls.
  FakeSignal signal;
  for (size_t i = 0; i < kRequests; ++i) {
    signal.SendRequest("x", 1, "s", "f", [&calls, i](const zelksignal::ResponseContext&) { calls[i]++; }, 3);
  }
  std::atomic<size_t> answered{0};
  std::vector<std::thread> answerers;
  for (int t = 0; t < 4; ++t) {
    answerers.emplace_back([&, t] {
      for (size_t k = 0; k < kRequests; ++k) {
        // Even threads count up and odd ones down: at k = 0 they try 0 and 999, and at 499 and 500
        // they cross.
        const size_t i = t % 2 == 0 ? k : kRequests - 1 - k;
        if (signal.Answer(i, FakeSignal::Reply::Bytes({'r'}))) answered++;
      }
    });
  }
  for (auto& t : answerers) t.join();
  EXPECT_EQ(answered.load(), kRequests);
  EXPECT_EQ(signal.PendingCount(), 0u);
  for (size_t i = 0; i < kRequests; ++i) ASSERT_EQ(calls[i].load(), 1) << i;
}

TEST(FakeSignalConcurrency, ResponderThreadAnswersWhileSendersSend) {
  std::atomic<int> answered{0};
  // Counts callbacks that ran on the thread that sent them. With the default delivery this must
  // stay 0.
  std::atomic<int> on_sender_thread{0};
  {
    // The inner scope destroys the fake before the totals are read, since its destructor still has
    // held requests to answer.
    FakeSignal signal;
    signal.SetResponder([](const FakeSignal::Request& r) -> std::optional<FakeSignal::Reply> {
      // Indexes 0, 10, ... 990 match, so 100 of the 1000 requests stay pending.
      if (r.index % 10 == 0) return std::nullopt;  // held for the destructor
      return FakeSignal::Reply::Bytes(r.data);
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
      senders.emplace_back([&] {
        const auto me = std::this_thread::get_id();
        for (int i = 0; i < 250; ++i) {
          signal.SendRequest("p", 1, "s", "f",
                             [&, me](const zelksignal::ResponseContext&) {
                               if (std::this_thread::get_id() == me) on_sender_thread++;
                               answered++;
                             },
                             3);
        }
      });
    }
    for (auto& t : senders) t.join();
    ASSERT_TRUE(signal.WaitForRequests(1000, 5s));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // WaitForRequests covers sending, not answering, so the replies are polled for. The deadline
    // turns a stalled responder into a failed expectation instead of an endless loop.
    while (signal.PendingCount() > 100 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(signal.PendingCount(), 100u);
  }
  // 900 answers come from the responder and 100 from the destructor.
  EXPECT_EQ(answered.load(), 1000);
  EXPECT_EQ(on_sender_thread.load(), 0);
}

TEST(FakeLoggerConcurrency, EveryLineFromEveryThreadIsKept) {
  fakehost::EventJournal journal;
  fakehost::FakeLogger logger(&journal);
  // "%s" takes the platform's form of a text, as the plug-in passes it.
  const auto nick = port::WideToLogText(L"\u4E3B");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) logger.Log(20000, "f", i, "F", L"t%d i%d %s", t, i, port::LogText(nick));
    });
  }
  ASSERT_TRUE(logger.WaitForLines(1600, 10s));
  for (auto& t : threads) t.join();
  EXPECT_EQ(logger.Lines().size(), 1600u);
  // The last line of the last thread, with U+4E3B as its three UTF-8 bytes: the wide text is
  // stored as UTF-8.
  EXPECT_EQ(logger.CountText("t7 i199 \xE4\xB8\xBB"), 1u);
  EXPECT_EQ(journal.Events().size(), 1600u);
}

}  // namespace
