// Test controls of the stand-in utility library. They let a test reach the paths the
// real library only takes rarely: no pool at all, and a pool that is shutting down.
// Both settings are process-wide and may be changed from any thread at any time.
#pragma once

#include "port/port.h"

namespace zelkutil::testing {

// While false, LoadThreadPool returns null. Default true.
ZELKUTIL_API void SetThreadPoolAvailable(bool available);

// While true, ThreadPool::Submit drops every task without running it, exactly as the
// pool does once it is stopping at process exit. Tasks already queued or running are
// not affected. Default false.
ZELKUTIL_API void SetThreadPoolStopping(bool stopping);

}  // namespace zelkutil::testing
