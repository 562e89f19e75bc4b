// The heap one highlight answer takes, counted exactly by the replaced operator new of
// heap_counter.h (which is why this is a binary of its own).
//
// The flood: a barrage-soaring push of 300,000 empty items (each stored a minute before
// time stamp 0, which wraps to the top of the clock), then one message 36 over the whole
// window and without a callback, so that what is counted is the plug-in's own work: the
// record of 300,000 merged moments and its text. The host has no logger, as a host that
// logs would add its own lines to the count.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "fakehost/fake_host.h"
#include "heap_counter.h"
#include "host_gate.h"
#include "host/plugin.h"
#include "host/zelkutil.h"
#include "json/json_writer.h"
#include "json/result_records.h"
#include "json/text_blocks.h"
#include "plugin-replay.h"
#include "plugin_fixture.h"
#include "pool_idle.h"
#include "protocol/live_expand_info.h"
#include "protocol/video_messages.h"
#include "reply_packets.h"
#include "zelkutil/testing.h"

namespace {

using LocalJsonStruct::HighlightListItem;
using LocalJsonStruct::HighlightReplayInfo;

constexpr size_t kFloodItems = 300000;
constexpr uint64_t kWholeWindowEnd = std::numeric_limits<uint64_t>::max();
constexpr std::chrono::milliseconds kFloodWait = std::chrono::minutes(2);

class FloodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zelkutil::testing::SetThreadPoolAvailable(true);
    zelkutil::testing::SetThreadPoolStopping(false);
    fakehost::HostConfig config;
    config.logger = false;
    config.record = false;
    env_ = std::make_unique<fakehost::Environment>(config);
    env_->login_proxy.SetIdentity(coretest::DefaultIdentity());
    env_->login_proxy.SetPresenterUid(1000);
    plugin_ = CreatePluginReplayInstance();
    ASSERT_NE(plugin_, nullptr);
    ASSERT_TRUE(plugin_->InitPlugin(&env_->host));
  }

  void TearDown() override {
    env_->signal.AnswerAllPending(fakehost::FakeSignal::LostReply());
    if (plugin_ != nullptr) plugin_->Release();
    EXPECT_TRUE(testsupport::WaitForPoolIdle()) << "work of this test was still running at its end";
    env_.reset();
  }

  // A push of items with these time stamps (all 0: the empty items of the flood).
  void Push(const std::vector<int64_t>& time_stamps) {
    ZELK::LiveExpandInfo info;
    info.barrageSoaringList.resize(time_stamps.size());
    for (size_t i = 0; i < time_stamps.size(); ++i) info.barrageSoaringList[i].timeStamp = time_stamps[i];
    ASSERT_TRUE(env_->notify_mgr.Deliver(15047, coretest::PayloadOf(info)));
  }

  // One message 36 over the whole window, its request answered by a service that knows
  // no highlights of its own; returns once the task has ended.
  void RequestWholeWindow(Zelk::ReplyCallback callback) {
    const size_t index = env_->signal.RequestCount();
    ASSERT_TRUE(env_->notify_mgr.Deliver(
        36, "{\"start_time\":0,\"end_time\":" + std::to_string(kWholeWindowEnd) + "}", std::move(callback)));
    ASSERT_TRUE(env_->signal.WaitForRequests(index + 1, testsupport::kWait));
    ZELKVIDEO::HighlightReplayRsp reply;
    reply.anchorUid = 1000;
    reply.anchorNick = "nick";
    reply.liveId = 7;
    std::vector<char> bytes = testsupport::ReplyPacket(reply);
    std::thread([this, index, &bytes] {
      EXPECT_TRUE(env_->signal.Answer(index, fakehost::FakeSignal::Reply::Bytes(std::move(bytes))));
    }).join();
    // Sanitizer builds take a while over 300,000 moments.
    ASSERT_TRUE(testsupport::WaitForPoolIdle(kFloodWait));
  }

  // The record such a push makes: every moment merged, a minute before its stamp, in
  // time order.
  static HighlightReplayInfo FloodRecord(std::vector<int64_t> time_stamps) {
    HighlightReplayInfo record;
    record.valid = true;
    record.req_start_time = 0;
    record.req_end_time = kWholeWindowEnd;
    record.anchor_uid = 1000;
    record.anchor_nick = "nick";
    record.live_id = 7;
    std::sort(time_stamps.begin(), time_stamps.end(), [](int64_t a, int64_t b) { return a - 60 < b - 60; });
    record.highlight_list.resize(time_stamps.size());
    for (size_t i = 0; i < time_stamps.size(); ++i) {
      HighlightListItem& moment = record.highlight_list[i];
      moment.type = 1001;
      moment.event_time = static_cast<int64_t>(static_cast<uint64_t>(time_stamps[i]) - 60);
      moment.event_name = "\xE5\xBC\xB9\xE5\xB9\x95\xE9\xA3\x99\xE5\x8D\x87";
    }
    return record;
  }

  std::unique_ptr<fakehost::Environment> env_;
  Zelk::IPlugin* plugin_ = nullptr;
};

// The bound: the record's own heap (its list, exactly as long as it is; the merged
// moments' texts fit inside their strings) plus one and a half times its text. Besides
// the flood, the same number of moments pushed in reverse time order, which the merge
// has to put in order.
TEST_F(FloodTest, OneAnswerTakesItsRecordAndItsTextAtMost) {
  struct Case {
    const char* name;
    std::vector<int64_t> time_stamps;
  };
  std::vector<int64_t> reversed(kFloodItems);
  for (size_t i = 0; i < kFloodItems; ++i) reversed[i] = 1800000000 - static_cast<int64_t>(i);
  const Case cases[] = {
      {"flood of empty items", std::vector<int64_t>(kFloodItems, 0)},
      {"moments in reverse time order", reversed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Push(c.time_stamps));

    // What the answer is, delivered once through a callback.
    auto delivered = std::make_shared<std::string>();
    ASSERT_NO_FATAL_FAILURE(RequestWholeWindow(
        [delivered](const char* text, uint32_t length) { delivered->assign(text, length); }));
    bool replaced = false;
    const std::string expected_text = LocalJsonStruct::WriteCompact(FloodRecord(c.time_stamps), replaced).str();
    ASSERT_EQ(*delivered, expected_text);
    *delivered = std::string();

    // The answer counted, without a callback.
    const size_t record_bytes = kFloodItems * sizeof(HighlightListItem);
    const size_t text_bytes = expected_text.size();
    // The text's block lies outside the heap (json/text_blocks.h): counted with it.
    LocalJsonStruct::TextBlocks::Observe(&heapcount::CountBeside);
    const size_t peak = heapcount::PeakAbove([&] { RequestWholeWindow(Zelk::ReplyCallback()); });
    LocalJsonStruct::TextBlocks::Observe(nullptr);
    std::printf("%s: %zu moments, record %zu bytes, text %zu bytes, peak %zu bytes (%.3f x text, "
                "record + %.3f x text)\n",
                c.name, kFloodItems, record_bytes, text_bytes, peak, static_cast<double>(peak) / text_bytes,
                (static_cast<double>(peak) - record_bytes) / text_bytes);
    EXPECT_LE(peak, record_bytes + text_bytes + text_bytes / 2);
  }
}

// The record goes once its text is written: while the host's callback runs, the answer
// holds its text alone, not the flood's record (1.4 times the text) beside it.
TEST_F(FloodTest, WhileTheCallbackRunsTheAnswerHoldsItsTextAlone) {
  ASSERT_NO_FATAL_FAILURE(Push(std::vector<int64_t>(kFloodItems, 0)));
  const size_t before = heapcount::in_use.load();
  auto held = std::make_shared<std::atomic<size_t>>(0);
  auto block = std::make_shared<std::atomic<size_t>>(0);
  auto length = std::make_shared<std::atomic<size_t>>(0);
  ASSERT_NO_FATAL_FAILURE(RequestWholeWindow([held, block, length, before](const char*, uint32_t size) {
    held->store(heapcount::in_use.load() - before);
    block->store(LocalJsonStruct::TextBlocks::TakenBytes());
    length->store(size);
  }));
  ASSERT_GT(length->load(), kFloodItems * 100);
  std::printf("flood: text %zu bytes in a block of %zu, %zu bytes of heap held while the callback runs\n",
              length->load(), block->load(), held->load());
  // The text's block: the text, the writer's room, whole large pages (json/text_blocks.h).
  constexpr size_t kLargePage = size_t{2} << 20;
  EXPECT_GE(block->load(), length->load());
  EXPECT_LE(block->load(), length->load() + length->load() / 16 + 64 + kLargePage);
  // Of the heap, the task's own few allocations (its closure, the callback) alone.
  constexpr size_t kSlack = 4096;
  EXPECT_LE(held->load(), kSlack);
}

// A steady answer of a large text writes where the last one did, and what the answers
// kept between them goes with the plug-in's Release; a plug-in started again keeps again.
TEST_F(FloodTest, ALargeAnswerKeepsItsTextBlockUntilRelease) {
  ASSERT_NO_FATAL_FAILURE(Push(std::vector<int64_t>(kFloodItems, 0)));
  auto texts = std::make_shared<std::vector<const char*>>();
  const auto note = [texts](const char* text, uint32_t) { texts->push_back(text); };
  ASSERT_NO_FATAL_FAILURE(RequestWholeWindow(note));
  ASSERT_NO_FATAL_FAILURE(RequestWholeWindow(note));
  ASSERT_EQ(texts->size(), 2u);
  EXPECT_EQ((*texts)[0], (*texts)[1]);
  EXPECT_GT(LocalJsonStruct::TextBlocks::KeptBytes(), kFloodItems * 100);

  plugin_->Release();
  plugin_ = nullptr;
  EXPECT_EQ(LocalJsonStruct::TextBlocks::KeptBytes(), 0u);

  plugin_ = CreatePluginReplayInstance();
  ASSERT_TRUE(plugin_->InitPlugin(&env_->host));
  ASSERT_NO_FATAL_FAILURE(Push(std::vector<int64_t>(kFloodItems, 0)));
  ASSERT_NO_FATAL_FAILURE(RequestWholeWindow(note));
  EXPECT_GT(LocalJsonStruct::TextBlocks::KeptBytes(), kFloodItems * 100);
}

// A push keeps 16 bytes a moment (time stamp and type) until the next push; while it is
// read, its decoded items take as much again (16 bytes an item), and nothing else of
// that size: the list is built once and moved in, not copied.
TEST_F(FloodTest, APushKeepsSixteenBytesAMoment) {
  ZELK::LiveExpandInfo info;
  info.barrageSoaringList.resize(kFloodItems);
  const std::string payload = coretest::PayloadOf(info);
  info = ZELK::LiveExpandInfo();
  const size_t before = heapcount::in_use.load();
  const size_t peak = heapcount::PeakAbove(
      [&] { ASSERT_TRUE(env_->notify_mgr.Deliver(15047, payload)); });
  const size_t kept = heapcount::in_use.load() - before;
  std::printf("push: %zu moments, payload %zu bytes, kept %zu bytes, peak %zu bytes\n", kFloodItems,
              payload.size(), kept, peak);
  // Beyond the moments, a few bytes of the core's own bookkeeping at its first push.
  constexpr size_t kSlack = 256;
  EXPECT_GE(kept, kFloodItems * 16);
  EXPECT_LE(kept, kFloodItems * 16 + kSlack);
  EXPECT_LE(peak, kFloodItems * 32 + kSlack);
}

// The writer alone takes its text and nothing else: one block of the text's length and
// the room it keeps for escapes, at most 1/16 and 64 bytes more, in whole large pages
// (a large text's block is a kept one, outside the heap: json/text_blocks.h); of the heap
// nothing but the blocks' bookkeeping, made by the first large text of the process.
TEST_F(FloodTest, TheTextIsOneBlockOfItsLength) {
  const HighlightReplayInfo record = FloodRecord(std::vector<int64_t>(kFloodItems, 0));
  LocalJsonStruct::AnswerText text;
  const size_t taken_before = LocalJsonStruct::TextBlocks::TakenBytes();
  const size_t peak = heapcount::PeakAbove([&] {
    bool replaced = false;
    text = LocalJsonStruct::WriteCompact(record, replaced);
  });
  const size_t block = LocalJsonStruct::TextBlocks::TakenBytes() - taken_before;
  constexpr size_t kLargePage = size_t{2} << 20;
  constexpr size_t kBookkeeping = 256;
  EXPECT_LE(peak, kBookkeeping);
  EXPECT_GE(block, text.size());
  EXPECT_LE(block, text.size() + text.size() / 16 + 64 + kLargePage);
}

// A repeated InitPlugin in which one allocation fails, each of its allocations in turn:
// InitPlugin then raises, and the plug-in goes on with a set of host components that is
// still alive (the old one or the new one, never one freed on the way), which the push
// that follows reads for its lines. AddressSanitizer sees a freed set being read.
class AllocationFailureTest : public FloodTest {};

TEST_F(AllocationFailureTest, ARepeatedInitPluginThatRunsOutOfMemoryLeavesALiveSet) {
  ZELK::LiveExpandInfo info;
  info.barrageSoaringList.resize(2);
  const std::string payload = coretest::PayloadOf(info);
  int raised = 0;
  for (int n = 1; n <= 16; ++n) {
    heapcount::fail_allocation = n;
    try {
      plugin_->InitPlugin(&env_->host);
    } catch (const std::bad_alloc&) {
      ++raised;
    }
    heapcount::fail_allocation = 0;
    ASSERT_TRUE(env_->notify_mgr.Deliver(15047, payload));
  }
  EXPECT_GT(raised, 0);
}

// An allocation that fails while a pass of the host gate is booked (its list of holders
// grows): the pass was never handed out, so it must not count as out, or closing the gate
// would wait for it for ever and the host's Release would hang. (In this binary because
// its operator new is the one that can be told to fail.)
TEST(HostGateAllocationFailure, APassThatCouldNotBeBookedIsNotWaitedFor) {
  replay::HostGate gate;
  heapcount::fail_allocation = 1;
  EXPECT_THROW((void)gate.Enter(), std::bad_alloc);
  heapcount::fail_allocation = 0;
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  std::thread([&gate, closed] {
    gate.Close();
    closed->set_value();
  }).detach();
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Hung: the closing thread still waits on this frame's gate.
    ADD_FAILURE() << "Close did not return within 10 s";
    std::fflush(stdout);
    std::_Exit(1);
  }
  EXPECT_FALSE(gate.Enter());
}

}  // namespace
