// The host unloads the library right after the last answer, as a host that counts its
// requests would. The worker woken by that answer is still inside the plug-in then —
// merging the stored moments, ending its task, destroying what the task held — and the
// host cannot see when it leaves. The library therefore pins itself at its first
// start: the host's dlclose must leave it mapped, and nothing may crash.
//
// To make "still inside" certain rather than likely, the host's own callback state is
// what the plug-in's task destroys last: its destructor waits until the host has
// unloaded the library, and then returns into the plug-in's code.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "hostport/hostport.h"
#include "plugin_fixture.h"

#ifndef PLUGIN_LIBRARY_PATH
#error "PLUGIN_LIBRARY_PATH must name the plug-in library"
#endif
#ifndef QT_CORE_LIBRARY_NAME
#error "QT_CORE_LIBRARY_NAME must name Qt Core as the loader knows it"
#endif

namespace coretest {
namespace {

using Factory = Zelk::IPlugin* (*)();

// Whether the library is mapped at this moment; asking loads nothing.
bool LibraryIsMapped() { return hostport::Library::IsMapped(PLUGIN_LIBRARY_PATH); }

// One load of the library by the host.
struct LoadedLibrary {
  std::unique_ptr<hostport::Library> handle;
  Factory factory = nullptr;
};

LoadedLibrary Load() {
  LoadedLibrary library;
  std::string error;
  library.handle = hostport::Library::Open(PLUGIN_LIBRARY_PATH, error);
  if (library.handle == nullptr) {
    ADD_FAILURE() << "loading the plug-in: " << error;
    return library;
  }
  library.factory = reinterpret_cast<Factory>(library.handle->Symbol("CreatePluginReplayInstance", error));
  EXPECT_NE(library.factory, nullptr) << error;
  return library;
}

// Opened by the host once its dlclose has returned.
class UnloadLatch {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      unloaded_ = true;
    }
    changed_.notify_all();
  }
  // Bounded, so a plug-in that never lets go of the task fails the test instead of hanging.
  void WaitUntilUnloaded() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kWait, [&] { return unloaded_; });
  }
  void MarkTailDone() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tail_done_ = true;
    }
    changed_.notify_all();
  }
  bool WaitForTailDone() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return tail_done_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool unloaded_ = false;
  bool tail_done_ = false;
};

// State the host's reply callback owns. The last copy of the callback is the task's, so
// this destructor runs on the pool worker, called from the plug-in's code.
class CallbackTail {
 public:
  explicit CallbackTail(std::shared_ptr<UnloadLatch> latch) : latch_(std::move(latch)) {}
  CallbackTail(const CallbackTail&) = delete;
  CallbackTail& operator=(const CallbackTail&) = delete;
  ~CallbackTail() {
    latch_->WaitUntilUnloaded();
    latch_->MarkTailDone();
  }

 private:
  std::shared_ptr<UnloadLatch> latch_;
};

// A push of `count` moments, one a second from time 1000 on.
std::string ManyMoments(int count) {
  ZELK::LiveExpandInfo info;
  info.barrageSoaringList.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    info.barrageSoaringList[static_cast<size_t>(i)].type = 1;
    info.barrageSoaringList[static_cast<size_t>(i)].timeStamp = 1000 + i;
  }
  return PayloadOf(info);
}

class PluginUnloadTest : public ::testing::Test {
 protected:
  void TearDown() override {
    zelkutil::testing::SetThreadPoolAvailable(true);
    EXPECT_TRUE(WaitForPoolIdle());
  }
};

// The control of the test below: before any successful start the library holds no pin,
// and the host's dlclose really unmaps it.
TEST_F(PluginUnloadTest, UnloadedNormallyBeforeTheFirstStart) {
  ASSERT_FALSE(LibraryIsMapped());
  LoadedLibrary library = Load();
  ASSERT_NE(library.factory, nullptr);
  // The host keeps Qt loaded (it is a Qt application): Qt's own process-wide state must
  // not go with the plug-in, or leak checking would blame the plug-in for it.
  EXPECT_TRUE(hostport::Library::KeepMapped(QT_CORE_LIBRARY_NAME));
  Zelk::IPlugin* plugin = library.factory();
  fakehost::Environment env;
  EXPECT_FALSE(plugin->InitPlugin(nullptr));
  plugin->Release();
  ASSERT_TRUE(LibraryIsMapped());
  EXPECT_TRUE(library.handle->Unload());
  EXPECT_FALSE(LibraryIsMapped());
}

// Load, push many moments, ask for highlights, release, answer, unload — again and again.
// Rounds after the first load the library the first one pinned, so they also show that
// a pinned library starts and serves again.
TEST_F(PluginUnloadTest, UnloadRightAfterTheLastAnswerWhileAWorkerIsStillInside) {
  constexpr int kRounds = 5;
  constexpr int kMoments = 20000;
  const std::string moments = ManyMoments(kMoments);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    LoadedLibrary library = Load();
    ASSERT_NE(library.factory, nullptr);
    fakehost::Environment env;
    env.login_proxy.SetIdentity(DefaultIdentity());
    env.login_proxy.SetPresenterUid(1000);
    // Every pushed moment would be a log line; the host's logger is not what this is about.
    env.host.SetComponent(fakehost::kLoggerId, nullptr);

    Zelk::IPlugin* plugin = library.factory();
    ASSERT_TRUE(plugin->InitPlugin(&env.host));
    ASSERT_TRUE(env.notify_mgr.Deliver(15047, moments));

    auto latch = std::make_shared<UnloadLatch>();
    CallbackRecorder recorder;
    {
      auto tail = std::make_shared<CallbackTail>(latch);
      Zelk::ReplyCallback record = recorder.Callback();
      ASSERT_TRUE(env.notify_mgr.Deliver(36, R"({"start_time":0,"end_time":100000})",
                                         [tail, record](const char* text, uint32_t length) {
                                           record(text, length);
                                         }));
    }
    ASSERT_TRUE(env.signal.WaitForRequests(1, kWait));
    plugin->Release();
    ZELKVIDEO::HighlightReplayRsp highlights;
    ASSERT_TRUE(env.signal.Answer(0, fakehost::FakeSignal::Reply::Bytes(ReplyPacket(highlights))));
    // The last answer is in: a host may unload now.
    EXPECT_TRUE(library.handle->Unload());
    EXPECT_TRUE(LibraryIsMapped()) << "the started library was unmapped by the host's unload";
    latch->Open();

    EXPECT_TRUE(latch->WaitForTailDone());
    ASSERT_TRUE(WaitForPoolIdle());
    EXPECT_EQ(recorder.Count(), 0u) << "nothing is delivered after Release";
  }
}

}  // namespace
}  // namespace coretest
