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
  // Called by the host after CreatePluginReplayInstance, on the host's thread. One
  // manager at a time: false for a null host, and while another manager is started
  // (initialised and not yet released); then nothing has been looked up, registered or
  // logged. The first success pins the library: it stays mapped until the process
  // exits, whatever the host's unload.
  virtual bool InitPlugin(IPluginHost* host) = 0;
  // Unsubscribes and destroys the plug-in; the pointer is dead afterwards, and no
  // OnMessage may start on it. Queued and waiting work is not waited for. Until Release
  // returns, work under way may still call the host; afterwards the plug-in calls no
  // host component and no reply callback. Release waits for the host calls under way
  // on other threads: Log, a reply callback, Notify, request set-up (GetSignal,
  // GetLoginProxy, CreateUserId, ReleaseUserId, GetPresenterUid, SendRequest), a reply
  // handler decoding its reply, and an OnMessage of a barrage-soaring push; none of them
  // may block on this thread. Every reply handler must still be called once, also afterwards.
  // Releasing a refused manager only destroys it.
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
  // unused); the barrage-soaring pushes carry `length` bytes. Always returns true; the
  // JSON library's exceptions for bad parameters leave it towards the host.
  virtual bool OnMessage(int32_t id, const char* data, uint32_t length, ReplyCallback callback) = 0;
};

}  // namespace Zelk

// The library's one export: a new plug-in manager, owned by the host until Release.
// Only one manager may be started at a time (see InitPlugin).
PLUGIN_EXPORT Zelk::IPlugin* CreatePluginReplayInstance();
