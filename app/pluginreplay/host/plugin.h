// What the plug-in implements for the host. The virtual slot order is part of the
// binary contract with the host and must not change.
#pragma once

#include <cstdint>

#include "host/plugin_host.h"
#include "port/port.h"

namespace Zelk {

class PLUGIN_INTERFACE IPlugin {
 public:
  virtual ~IPlugin() = default;
  // Called once by the host after CreatePluginReplayInstance, on the host's thread.
  // false only for a null host; then nothing has been registered or logged.
  virtual bool InitPlugin(IPluginHost* host) = 0;
  // Unsubscribes and destroys the plug-in; the pointer is dead afterwards. Queued and
  // waiting work is not waited for, and makes no host call from now on; only host calls
  // already in progress on other threads (a log line, a callback) are waited for, so
  // they must not block on this thread. The host must keep the library loaded while
  // its signal service can still call a reply handler of ours.
  virtual void Release() = 0;
  // Always 0.
  virtual uint32_t HandlePluginQuery(uint32_t query) = 0;
  // Always 32768.
  virtual uint64_t GetPluginCode() = 0;
};

class PLUGIN_INTERFACE IMessageHandler {
 public:
  virtual ~IMessageHandler() = default;
  // One host message. Request messages carry a zero-terminated JSON text (length
  // unused); 15047/15048 carry `length` bytes. Always returns true; the JSON library's
  // exceptions for bad parameters leave it towards the host.
  virtual bool OnMessage(int32_t id, const char* data, uint32_t length, ReplyCallback callback) = 0;
};

}  // namespace Zelk

// The library's one export: a new plug-in manager, owned by the host until Release.
PLUGIN_EXPORT Zelk::IPlugin* CreatePluginReplayInstance();
