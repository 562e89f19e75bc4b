// Test controls of the stand-in utility library. They let a test reach the paths the
// real library only takes rarely: no pool at all, and a pool that is shutting down;
// and they tell what the plug-in is never promised, such as how many workers there are.
// The settings are process-wide and may be changed from any thread at any time.
#pragma once

#include "port/port.h"

namespace zelkutil::testing {

// While false, LoadThreadPool returns null. Default true.
ZELKUTIL_API void SetThreadPoolAvailable(bool available);

// While true, ThreadPool::Submit drops every task without running it, exactly as the
// pool does once it is stopping at process exit. Tasks already queued or running are
// not affected. Default false.
ZELKUTIL_API void SetThreadPoolStopping(bool stopping);

// The number of worker threads of the process pool: that many tasks can run, or
// block, at the same time. Creates the pool if there is none yet.
ZELKUTIL_API unsigned ThreadPoolSize();

// True while no task is queued on the pool or running on a worker. Creates the pool if
// there is none yet. A host simulator uses it to tell that the plug-in has nothing left to
// do, instead of guessing from a quiet period.
ZELKUTIL_API bool ThreadPoolIdle();

}  // namespace zelkutil::testing
