// The process-wide worker pool of the utility library.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/zelkutil.h"
#include "zelkutil/testing.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kFlags = 0xFFFFFFFF;
constexpr auto kPatience = 10s;

// Tasks block on a gate until the test opens it, one permit per task. Tasks hold gates
// and counters by shared pointer: a released task may still be leaving Pass when the
// test ends.
class Gate {
 public:
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return permits_ > 0; });
    --permits_;
    --waiting_;
  }
  void Release(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    permits_ += count;
    changed_.notify_all();
  }
  // Lets every task through, now and later.
  void Open() { Release(1 << 30); }
  bool WaitUntilWaiting(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return waiting_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  int permits_ = 0;
};

// Opens the gate however the test ends, so a failed assertion cannot leave workers
// blocked for the tests that follow.
class OpenAtEnd {
 public:
  explicit OpenAtEnd(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  ~OpenAtEnd() { gate_->Open(); }
  OpenAtEnd(const OpenAtEnd&) = delete;
  OpenAtEnd& operator=(const OpenAtEnd&) = delete;

 private:
  std::shared_ptr<Gate> gate_;
};

class Counter {
 public:
  void Add() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Every test leaves the controls as it found them: all tests share one pool.
class ThreadPoolTest : public ::testing::Test {
 protected:
  void TearDown() override {
    zelkutil::testing::SetThreadPoolAvailable(true);
    zelkutil::testing::SetThreadPoolStopping(false);
    zelkutil::testing::SetThreadPoolMode(zelkutil::testing::PoolMode::kQueue);
  }
};

TEST_F(ThreadPoolTest, HasAtLeastSixteenWorkersAndOnePerCore) {
  zelkutil::ThreadPool* pool = zelkutil::LoadThreadPool(kFlags);
  ASSERT_NE(pool, nullptr);
  EXPECT_GE(zelkutil::testing::ThreadPoolSize(), 16u);
  EXPECT_GE(zelkutil::testing::ThreadPoolSize(), std::thread::hardware_concurrency());

  // ThreadPoolSize() is the real number of workers: that many tasks can block at once.
  const int workers = static_cast<int>(zelkutil::testing::ThreadPoolSize());
  auto gate = std::make_shared<Gate>();
  OpenAtEnd open_at_end(gate);
  auto done = std::make_shared<Counter>();
  for (int i = 0; i < workers; ++i) pool->Submit([gate, done] {
    gate->Pass();
    done->Add();
  });
  EXPECT_TRUE(gate->WaitUntilWaiting(workers));
  gate->Release(workers);
  EXPECT_TRUE(done->WaitFor(workers));
}

TEST_F(ThreadPoolTest, OneProcessWidePoolFromEveryThread) {
  std::vector<zelkutil::ThreadPool*> seen(16, nullptr);
  std::vector<std::thread> callers;
  for (size_t i = 0; i < seen.size(); ++i) {
    callers.emplace_back([&seen, i] { seen[i] = zelkutil::LoadThreadPool(kFlags); });
  }
  for (auto& t : callers) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (auto* pool : seen) EXPECT_EQ(pool, seen[0]);
  EXPECT_EQ(zelkutil::LoadThreadPool(0), seen[0]);
}

TEST_F(ThreadPoolTest, NoPoolWhileUnavailable) {
  zelkutil::ThreadPool* pool = zelkutil::LoadThreadPool(kFlags);
  zelkutil::testing::SetThreadPoolAvailable(false);
  EXPECT_EQ(zelkutil::LoadThreadPool(kFlags), nullptr);
  zelkutil::testing::SetThreadPoolAvailable(true);
  EXPECT_EQ(zelkutil::LoadThreadPool(kFlags), pool);
}

// With every worker but one held at a gate, the queue drains through a single worker,
// so the order in which tasks start is the order of the queue.
TEST_F(ThreadPoolTest, TasksStartInSubmissionOrder) {
  zelkutil::ThreadPool* pool = zelkutil::LoadThreadPool(kFlags);
  ASSERT_NE(pool, nullptr);
  const int workers = static_cast<int>(zelkutil::testing::ThreadPoolSize());

  auto gate = std::make_shared<Gate>();
  OpenAtEnd open_at_end(gate);
  for (int i = 0; i < workers; ++i) pool->Submit([gate] { gate->Pass(); });
  ASSERT_TRUE(gate->WaitUntilWaiting(workers));

  constexpr int kTasks = 200;
  std::mutex order_mutex;
  std::vector<int> order;
  auto done = std::make_shared<Counter>();
  for (int i = 0; i < kTasks; ++i) {
    pool->Submit([&order_mutex, &order, done, i] {
      {
        std::lock_guard<std::mutex> lock(order_mutex);
        order.push_back(i);
      }
      done->Add();
    });
  }
  gate->Release(1);
  ASSERT_TRUE(done->WaitFor(kTasks));
  gate->Release(workers - 1);

  std::vector<int> expected(kTasks);
  for (int i = 0; i < kTasks; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

TEST_F(ThreadPoolTest, EachTaskRunsExactlyOnceUnderConcurrentSubmitters) {
  zelkutil::ThreadPool* pool = zelkutil::LoadThreadPool(kFlags);
  ASSERT_NE(pool, nullptr);
  constexpr int kSubmitters = 8;
  constexpr int kPerSubmitter = 2000;
  std::vector<std::atomic<int>> runs(kSubmitters * kPerSubmitter);
  auto done = std::make_shared<Counter>();

  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s) {
    submitters.emplace_back([&, s] {
      for (int i = 0; i < kPerSubmitter; ++i) {
        const int slot = s * kPerSubmitter + i;
        zelkutil::LoadThreadPool(kFlags)->Submit([&runs, done, slot] {
          runs[slot].fetch_add(1);
          done->Add();
        });
      }
    });
  }
  for (auto& t : submitters) t.join();
  ASSERT_TRUE(done->WaitFor(kSubmitters * kPerSubmitter));
  // Give a duplicate run the chance to show up.
  std::this_thread::sleep_for(50ms);
  for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
}

// Once every worker has started a task submitted later, every task queued earlier has
// finished; a dropped task has therefore not run, and never will.
TEST_F(ThreadPoolTest, StoppingPoolDropsWhatIsSubmitted) {
  zelkutil::ThreadPool* pool = zelkutil::LoadThreadPool(kFlags);
  ASSERT_NE(pool, nullptr);
  std::atomic<int> dropped_runs{0};

  zelkutil::testing::SetThreadPoolStopping(true);
  for (int i = 0; i < 10; ++i) pool->Submit([&] { dropped_runs.fetch_add(1); });
  zelkutil::testing::SetThreadPoolStopping(false);

  const int workers = static_cast<int>(zelkutil::testing::ThreadPoolSize());
  auto gate = std::make_shared<Gate>();
  OpenAtEnd open_at_end(gate);
  for (int i = 0; i < workers; ++i) pool->Submit([gate] { gate->Pass(); });
  ASSERT_TRUE(gate->WaitUntilWaiting(workers));
  EXPECT_EQ(dropped_runs.load(), 0);
  gate->Release(workers);

  auto after = std::make_shared<Counter>();
  pool->Submit([after] { after->Add(); });
  EXPECT_TRUE(after->WaitFor(1));
  EXPECT_EQ(dropped_runs.load(), 0);
}

// The modes a test host's pool may take: where a task runs, and when.
TEST_F(ThreadPoolTest, ModesRunTasksInlineRaiseOrKeepThemForTheCaller) {
  using zelkutil::testing::PoolMode;
  zelkutil::ThreadPool* pool = zelkutil::LoadThreadPool(kFlags);
  ASSERT_NE(pool, nullptr);
  const std::thread::id self = std::this_thread::get_id();

  zelkutil::testing::SetThreadPoolMode(PoolMode::kInline);
  std::thread::id ran_on;
  pool->Submit([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, self);  // before Submit returned, on the submitting thread
  pool->Submit([] { throw std::runtime_error("a task that raises"); });  // stays in the pool

  zelkutil::testing::SetThreadPoolMode(PoolMode::kRaise);
  bool raised_run = false;
  EXPECT_THROW(pool->Submit([&] { raised_run = true; }), std::runtime_error);
  EXPECT_FALSE(raised_run);

  zelkutil::testing::SetThreadPoolMode(PoolMode::kManual);
  std::vector<int> order;
  pool->Submit([&] {
    order.push_back(1);
    pool->Submit([&] { order.push_back(3); });  // queued behind the second
  });
  pool->Submit([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(zelkutil::testing::RunManualTasks(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(zelkutil::testing::RunManualTasks(), 0u);

  // Stopping wins over every mode.
  zelkutil::testing::SetThreadPoolStopping(true);
  pool->Submit([&] { order.push_back(4); });
  zelkutil::testing::SetThreadPoolStopping(false);
  EXPECT_EQ(zelkutil::testing::RunManualTasks(), 0u);

  // Back in the queue mode, tasks go to the workers again.
  zelkutil::testing::SetThreadPoolMode(PoolMode::kQueue);
  auto after = std::make_shared<Counter>();
  pool->Submit([after] { after->Add(); });
  EXPECT_TRUE(after->WaitFor(1));
}

TEST_F(ThreadPoolTest, WorkersSurviveThrowingAndEmptyTasks) {
  zelkutil::ThreadPool* pool = zelkutil::LoadThreadPool(kFlags);
  ASSERT_NE(pool, nullptr);
  const int workers = static_cast<int>(zelkutil::testing::ThreadPoolSize());
  for (int i = 0; i < 2 * workers; ++i) {
    pool->Submit([] { throw std::runtime_error("task failed"); });
    pool->Submit(std::function<void()>());
  }
  // All workers must still be there to hold a gate each.
  auto gate = std::make_shared<Gate>();
  OpenAtEnd open_at_end(gate);
  for (int i = 0; i < workers; ++i) pool->Submit([gate] { gate->Pass(); });
  EXPECT_TRUE(gate->WaitUntilWaiting(workers));
  gate->Release(workers);
  auto after = std::make_shared<Counter>();
  pool->Submit([after] { after->Add(); });
  EXPECT_TRUE(after->WaitFor(1));
}

// The child process fills every worker with a slow task, queues more behind them and
// exits, writing one mark per task that runs into a file the test then reads. The death
// test's child is a new run of this program: the file's name reaches it through the
// environment.
constexpr const char* kExitMarkerVariable = "ZELKUTIL_TEST_EXIT_MARKER";

void SetEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// The death test's child runs the test body again up to EXPECT_EXIT: it must find the
// parent's file name, not draw a new one.
std::string ShareExitMarkerPath() {
  const char* inherited = std::getenv(kExitMarkerVariable);
  const std::string path = inherited != nullptr
                               ? std::string(inherited)
                               : ::testing::TempDir() + "zelkutil_exit_" + std::to_string(std::random_device{}());
  std::remove(path.c_str());
  SetEnvironment(kExitMarkerVariable, path);
  return path;
}

// In the child: the marks file, unbuffered, so a mark is in the file as soon as it is
// written, whatever exit flushes.
std::FILE* OpenExitMarks() {
  const char* path = std::getenv(kExitMarkerVariable);
  if (path == nullptr) std::_Exit(3);
  std::FILE* marks = std::fopen(path, "ab");
  if (marks == nullptr) std::_Exit(4);
  std::setvbuf(marks, nullptr, _IONBF, 0);
  return marks;
}

std::string ReadAndRemove(const std::string& path) {
  std::ifstream marker(path, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(marker)), std::istreambuf_iterator<char>());
  marker.close();
  std::remove(path.c_str());
  return written;
}

void FillPoolAndExit() {
  std::FILE* marks = OpenExitMarks();
  zelkutil::ThreadPool* pool = zelkutil::LoadThreadPool(kFlags);
  const int workers = static_cast<int>(zelkutil::testing::ThreadPoolSize());
  static std::atomic<int> started{0};
  for (int i = 0; i < workers; ++i) {
    pool->Submit([marks] {
      started.fetch_add(1);
      std::this_thread::sleep_for(200ms);
      std::fputc('F', marks);
    });
  }
  while (started.load() < workers) std::this_thread::sleep_for(1ms);
  for (int i = 0; i < 100; ++i) pool->Submit([marks] { std::fputc('Q', marks); });
  std::exit(0);
}

// What becomes of the tasks running at exit is the system's: a POSIX exit runs the static
// destructors while every thread still runs, so the pool's stop lets them finish;
// Windows' ExitProcess ends every other thread first, so they never get to finish.
#if defined(_WIN32)
constexpr bool kRunningTasksFinishAtExit = false;
#else
constexpr bool kRunningTasksFinishAtExit = true;
#endif

TEST_F(ThreadPoolTest, ExitDropsQueuedTasksAndEndsRunningOnesAsTheSystemDoes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = ShareExitMarkerPath();

  EXPECT_EXIT(FillPoolAndExit(), ::testing::ExitedWithCode(0), "");

  const std::string written = ReadAndRemove(path);
  const unsigned workers = zelkutil::testing::ThreadPoolSize();
  EXPECT_EQ(std::count(written.begin(), written.end(), 'F'), kRunningTasksFinishAtExit ? static_cast<long>(workers) : 0);
  EXPECT_EQ(std::count(written.begin(), written.end(), 'Q'), 0);
}

// The child blocks every worker for good, as tasks that wait for replies which never
// come, queues more work behind them and exits. Exit drops the queue and does not wait
// for the blocked workers: the child ends at once instead of hanging in its exit.
void BlockEveryWorkerForeverAndExit() {
  // A hanging exit ends the child with status 99 instead, which fails the test rather
  // than the run.
  std::thread([] {
    std::this_thread::sleep_for(30s);
    std::_Exit(99);
  }).detach();
  std::FILE* marks = OpenExitMarks();
  // Never set and never freed: exit must not wake the tasks by destroying it.
  static std::promise<int>* const reply = new std::promise<int>();
  static const std::shared_future<int> answer = reply->get_future().share();
  static std::atomic<int> waiting{0};
  zelkutil::ThreadPool* pool = zelkutil::LoadThreadPool(kFlags);
  const int workers = static_cast<int>(zelkutil::testing::ThreadPoolSize());
  for (int i = 0; i < workers; ++i) {
    pool->Submit([future = answer] {
      waiting.fetch_add(1);
      (void)future.get();
    });
  }
  while (waiting.load() < workers) std::this_thread::sleep_for(1ms);
  for (int i = 0; i < 100; ++i) pool->Submit([marks] { std::fputc('Q', marks); });
  std::fputc('E', marks);
  std::exit(0);
}

TEST_F(ThreadPoolTest, ExitDoesNotWaitForWorkersBlockedForGood) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string path = ShareExitMarkerPath();

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EXIT(BlockEveryWorkerForeverAndExit(), ::testing::ExitedWithCode(0), "");
  const auto took = std::chrono::steady_clock::now() - started;

  const std::string written = ReadAndRemove(path);
  EXPECT_EQ(written, "E") << "the child must reach its exit, and nothing queued may run";
  // A child start under a sanitizer takes a while; a hang takes the watchdog's 30 s.
  EXPECT_LT(took, 15s);
}

}  // namespace
