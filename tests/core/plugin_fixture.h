// Shared fixture of the core tests: a plug-in manager started against the fake host,
// with helpers to send host messages, to answer the plug-in's service requests with
// reply packets built here, to record what reaches the reply callbacks, and to wait
// for tasks to finish.
//
// The core is a process-wide singleton and the worker pool outlives every test, so the
// teardown is strict: it answers whatever is still pending, releases the manager (if
// the test did not), answers what slipped in meanwhile, and then waits until every
// pool worker is idle. A test whose work cannot be drained fails in its own teardown
// instead of leaking into the next test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakehost/fake_host.h"
#include "hex_bytes.h"
#include "host/plugin.h"
#include "host/zelkutil.h"
#include "plugin-replay.h"
#include "pool_idle.h"
#include "protocol/anchor_trans_record_messages.h"
#include "protocol/jce_writer.h"
#include "protocol/live_expand_info.h"
#include "protocol/living_info_messages.h"
#include "protocol/service_call.h"
#include "protocol/tup_packet.h"
#include "protocol/video_messages.h"
#include "reply_packets.h"
#include "zelkutil/testing.h"

namespace coretest {

using namespace std::chrono_literals;

using testsupport::kWait;

// ---------------------------------------------------------------------------------
// Bytes

// "0A 00 01 0B" -> bytes; anything that is not a hex digit is ignored.
using testsupport::Bytes;
using testsupport::BytesAsString;
using testsupport::Hex;

inline std::string Hex(const std::string& bytes) { return Hex(bytes.data(), bytes.size()); }

// ---------------------------------------------------------------------------------
// Packets

using testsupport::kReplyFunction;
using testsupport::kReplyServant;
using testsupport::ReplyPacket;
using testsupport::ReplyPacketWithoutResponse;
using testsupport::ReplyPacketWithRawResponse;
namespace detail {
using testsupport::detail::RawTupPacket;
}  // namespace detail

// The request struct the plug-in sent.
template <class Req>
Req DecodeRequest(const fakehost::FakeSignal::Request& request) {
  TupPacket packet;
  packet.decode(request.data.data(), request.data.size());
  Req decoded;
  packet.get("tReq", decoded);
  return decoded;
}

// The bytes of the "tReq" value as it travels: the struct written as the field with
// tag 0 (its head 0A, the fields, the end 0B).
inline std::vector<char> RequestValueBytes(const fakehost::FakeSignal::Request& request,
                                           const std::string& class_name) {
  TupPacket packet;
  packet.decode(request.data.data(), request.data.size());
  return packet.table2().at("tReq").at(class_name);
}

// The servant and function names from inside the packet itself.
inline std::pair<std::string, std::string> PacketNames(const fakehost::FakeSignal::Request& request) {
  TupPacket packet;
  packet.decode(request.data.data(), request.data.size());
  return {packet.servantName, packet.funcName};
}

// A barrage-soaring payload: the bare field sequence with the list at tag 0.
template <class Info>
std::string PayloadOf(const Info& info) {
  taf::JceWriter writer;
  info.writeTo(writer);
  return std::string(writer.data(), writer.size());
}

// ---------------------------------------------------------------------------------
// Reply callbacks

// Records every text that reaches a ReplyCallback. Callbacks made from it keep the
// record alive on their own, so a late call can never touch a destroyed recorder.
class CallbackRecorder {
 public:
  CallbackRecorder() : state_(std::make_shared<State>()) {}

  Zelk::ReplyCallback Callback() const {
    std::shared_ptr<State> state = state_;
    return [state](const char* text, uint32_t length) {
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->texts.emplace_back(text != nullptr ? std::string(text, length) : std::string());
      }
      state->changed.notify_all();
    };
  }

  std::vector<std::string> Texts() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->texts;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->texts.size();
  }
  // The only text received; fails the test (and returns "") unless exactly one came.
  std::string Single() const {
    std::vector<std::string> texts = Texts();
    EXPECT_EQ(texts.size(), 1u) << "callback calls";
    return texts.size() == 1 ? texts[0] : std::string();
  }
  bool WaitFor(size_t count, std::chrono::milliseconds timeout = kWait) const {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->texts.size() >= count; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> texts;
  };
  std::shared_ptr<State> state_;
};

// ---------------------------------------------------------------------------------
// The pool

using testsupport::PoolBlocker;
using testsupport::WaitForPoolIdle;

// A heat curve of two buckets: 0-30 s with 2 comments, 30-60 s with 3.
inline ZELKVIDEO::LiveBarrageThermodynamicRsp TwoBucketCurve() {
  ZELKVIDEO::LiveBarrageThermodynamicRsp response;
  ZELKVIDEO::BarrageThermodynamicItem first;
  first.from = 0;
  first.to = 30;
  first.count = 2;
  ZELKVIDEO::BarrageThermodynamicItem second;
  second.from = 30;
  second.to = 60;
  second.count = 3;
  response.items = {first, second};
  return response;
}

// ---------------------------------------------------------------------------------
// The fixture

inline Zelk::UserIdentity DefaultIdentity() {
  Zelk::UserIdentity identity;
  identity.uid = 1000;
  identity.text1 = "guid-1";
  identity.text2 = "token-2";
  identity.text3 = "ua-3";
  identity.text4 = "cookie-4";
  identity.number = 7;
  identity.text6 = "extra-6";
  return identity;
}

class PluginFixture : public ::testing::Test {
 protected:
  // The final log lines of each single-result flow: exactly one of them ends a task.
  static std::vector<std::string> FinalLines(const std::string& record_name) {
    return {record_name + " invalid", "callback null", "notify " + record_name};
  }

  void SetUp() override {
    zelkutil::testing::SetThreadPoolAvailable(true);
    zelkutil::testing::SetThreadPoolStopping(false);
    zelkutil::testing::SetThreadPoolMode(zelkutil::testing::PoolMode::kQueue);
    env_ = std::make_unique<fakehost::Environment>();
    env_->login_proxy.SetIdentity(DefaultIdentity());
    env_->login_proxy.SetPresenterUid(1000);
    if (StartPluginInSetUp()) StartPlugin();
  }

  void TearDown() override {
    // A test may have torn the host down itself (after releasing the plug-in); the pool
    // is drained all the same.
    if (env_) {
      // Answer until nothing new comes: an aggregate sends its window requests only
      // after the living info is in.
      for (int round = 0;
           round < 10 && env_->signal.AnswerAllPending(fakehost::FakeSignal::LostReply()) > 0; ++round) {
        std::this_thread::sleep_for(5ms);
      }
    }
    ReleasePlugin();
    if (env_) env_->signal.AnswerAllPending(fakehost::FakeSignal::LostReply());
    zelkutil::testing::SetThreadPoolAvailable(true);
    zelkutil::testing::SetThreadPoolStopping(false);
    zelkutil::testing::SetThreadPoolMode(zelkutil::testing::PoolMode::kQueue);
    EXPECT_TRUE(WaitForPoolIdle()) << "work of this test was still running at its end";
    if (env_) env_->signal.AnswerAllPending(fakehost::FakeSignal::LostReply());
    env_.reset();
  }

  // Tests of InitPlugin itself start the plug-in on their own.
  virtual bool StartPluginInSetUp() const { return true; }

  void StartPlugin() {
    plugin_ = CreatePluginReplayInstance();
    ASSERT_NE(plugin_, nullptr);
    ASSERT_TRUE(plugin_->InitPlugin(&env_->host));
    handler_ = dynamic_cast<Zelk::IMessageHandler*>(plugin_);
    ASSERT_NE(handler_, nullptr);
  }

  // Release once; afterwards Send goes nowhere and the handler pointer is dead.
  void ReleasePlugin() {
    if (plugin_ == nullptr) return;
    Zelk::IPlugin* plugin = std::exchange(plugin_, nullptr);
    handler_ = nullptr;
    plugin->Release();
  }

  // Delivers a host message through the notification manager, as the host does.
  // The JSON library's exceptions pass through to the test.
  bool Send(int32_t id, const std::string& data, Zelk::ReplyCallback callback = {}) {
    return env_->notify_mgr.Deliver(id, data, std::move(callback));
  }
  // Straight into OnMessage: for null data, or a length that differs from the text.
  bool SendRaw(int32_t id, const char* data, uint32_t length, Zelk::ReplyCallback callback = {}) {
    EXPECT_NE(handler_, nullptr);
    return handler_->OnMessage(id, data, length, std::move(callback));
  }

  fakehost::FakeSignal& signal() { return env_->signal; }
  fakehost::FakeLogger& logger() { return env_->logger; }
  fakehost::EventJournal& journal() { return env_->journal; }

  // Waits for the index-th request (0-based) and returns it.
  fakehost::FakeSignal::Request WaitRequest(size_t index) {
    EXPECT_TRUE(env_->signal.WaitForRequests(index + 1, kWait)) << "request " << index << " not sent";
    if (env_->signal.RequestCount() <= index) return {};
    return env_->signal.RequestAt(index);
  }

  // Answers request `index` with a reply packet.
  bool AnswerBytes(size_t index, std::vector<char> bytes) {
    return env_->signal.Answer(index, fakehost::FakeSignal::Reply::Bytes(std::move(bytes)));
  }
  template <class Rsp>
  bool Answer(size_t index, const Rsp& response, int32_t code = 0) {
    return AnswerBytes(index, ReplyPacket(response, code));
  }
  bool AnswerError(size_t index, int32_t error_type, int32_t error_code) {
    return env_->signal.Answer(index, fakehost::FakeSignal::Reply::Error(error_type, error_code));
  }
  // Answers from a thread of its own, as a real signal service would.
  template <class Rsp>
  void AnswerOnThread(size_t index, const Rsp& response, int32_t code = 0) {
    std::vector<char> bytes = ReplyPacket(response, code);
    std::thread([this, index, bytes = std::move(bytes)]() mutable {
      EXPECT_TRUE(AnswerBytes(index, std::move(bytes)));
    }).join();
  }

  // Waits until one of `texts` has been logged; returns it, or "" on timeout.
  std::string WaitForAnyLine(const std::vector<std::string>& texts,
                             std::chrono::milliseconds timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (const fakehost::LogLine& line : env_->logger.Lines()) {
        for (const std::string& text : texts) {
          if (line.text == text) return text;
        }
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::string();
      std::this_thread::sleep_for(1ms);
    }
  }
  // Waits for the final line of a single-result task of `record_name` ("living_info",
  // "real_time_playback_info", ...) and returns it.
  std::string WaitForTaskEnd(const std::string& record_name) {
    return WaitForAnyLine(FinalLines(record_name));
  }

  // Every logged text, in order.
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> texts;
    for (const fakehost::LogLine& line : env_->logger.Lines()) texts.push_back(line.text);
    return texts;
  }
  // Checks that `text` was logged exactly once, at `level`.
  void ExpectLoggedOnce(const std::string& text, int level) {
    std::vector<fakehost::LogLine> lines = env_->logger.LinesWithText(text);
    ASSERT_EQ(lines.size(), 1u) << "lines \"" << text << "\"";
    EXPECT_EQ(lines[0].level, level) << "level of \"" << text << "\"";
  }
  // Checks that every line `text` names the operation `function` and comes from a file
  // named `file` (its directories aside), at a line of it.
  void ExpectLoggedFrom(const std::string& text, const std::string& function, const std::string& file) {
    std::vector<fakehost::LogLine> lines = env_->logger.LinesWithText(text);
    EXPECT_FALSE(lines.empty()) << "no line \"" << text << "\"";
    for (const fakehost::LogLine& line : lines) {
      EXPECT_EQ(line.function, function) << "function of \"" << text << "\"";
      EXPECT_EQ(line.file.substr(line.file.find_last_of("/\\") + 1), file) << "file of \"" << text << "\"";
      EXPECT_GT(line.line, 0) << "line of \"" << text << "\"";
    }
  }
  void ExpectNotLogged(const std::string& text) {
    EXPECT_EQ(env_->logger.CountText(text), 0u) << "unexpected line \"" << text << "\"";
  }
  // How many of the task-ending lines of `record_name` were logged.
  size_t CountFinalLines(const std::string& record_name) {
    size_t count = 0;
    for (const std::string& text : FinalLines(record_name)) count += env_->logger.CountText(text);
    return count;
  }

  std::unique_ptr<fakehost::Environment> env_;
  Zelk::IPlugin* plugin_ = nullptr;
  Zelk::IMessageHandler* handler_ = nullptr;
};

}  // namespace coretest
