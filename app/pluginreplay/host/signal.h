// The host's signal service: the only road from the plug-in to the platform's back-end.
#pragma once

#include <cstdint>
#include <functional>

#include "port/port.h"

namespace zelksignal {

// What a reply handler receives. The reply is usable only when error_type and
// error_code are both 0; reply_data is valid only during the handler's call.
struct ResponseContext {
  const char* reply_data = nullptr;
  uint32_t reply_size = 0;
  int32_t error_type = 0;
  int32_t error_code = 0;
};

// Runs exactly once per request, also on failure, on a thread of the service's own (or
// inside SendRequest, before it returns); never on a worker of the utility pool, whose
// workers may all be waiting for replies.
using ResponseCallback = std::function<void(const ResponseContext& context)>;

class PLUGIN_INTERFACE ISignal {
 public:
  virtual ~ISignal() = default;
  // `data` is copied during the call; servant and function are zero-terminated.
  // The plug-in always passes 3 as `flags` and ignores the result.
  virtual bool SendRequest(const char* data, uint32_t size, const char* servant,
                           const char* function, ResponseCallback callback, int32_t flags) = 0;
};

}  // namespace zelksignal
