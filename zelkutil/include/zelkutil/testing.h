// Test controls of the stand-in utility library. They let a test reach the paths the
// real library only takes rarely: no pool at all, and a pool that is shutting down;
// and they tell what the plug-in is never promised, such as how many workers there are.
// The settings are process-wide and may be changed from any thread at any time.
#pragma once

#include <cstddef>

#include "port/port.h"

namespace zelkutil::testing {

// While false, LoadThreadPool returns null. Default true.
ZELKUTIL_API void SetThreadPoolAvailable(bool available);

// While true, ThreadPool::Submit drops every task without running it, exactly as the
// pool does once it is stopping at process exit. Tasks already queued or running are
// not affected. Default false.
ZELKUTIL_API void SetThreadPoolStopping(bool stopping);

// How ThreadPool::Submit treats a task, for hosts whose pool is not the healthy kind:
//   kQueue   the worker pool (the default);
//   kInline  runs the task on the submitting thread before Submit returns;
//   kRaise   throws std::runtime_error from Submit, the task not run;
//   kManual  keeps the task in a queue of its own that RunManualTasks empties on the
//            thread that calls it (a fuzzer's deterministic pool without thread hops).
// SetThreadPoolStopping(true) overrides every mode. Tasks already queued keep their way.
enum class PoolMode { kQueue, kInline, kRaise, kManual };
ZELKUTIL_API void SetThreadPoolMode(PoolMode mode);

// Runs, on the calling thread and in order, the tasks that kManual kept, including those
// they submit meanwhile, until none is left; returns how many ran. A task that raises is
// counted and ends there, as on a worker.
ZELKUTIL_API size_t RunManualTasks();

// The number of worker threads of the process pool: that many tasks can run, or
// block, at the same time. Creates the pool if there is none yet.
ZELKUTIL_API unsigned ThreadPoolSize();

// True while no task is queued on the pool or running on a worker. Creates the pool if
// there is none yet. A host simulator uses it to tell that the plug-in has nothing left to
// do, instead of guessing from a quiet period.
ZELKUTIL_API bool ThreadPoolIdle();

}  // namespace zelkutil::testing
