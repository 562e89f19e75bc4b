// What the plug-in uses of the host application. The host owns every object declared
// here; the plug-in borrows them and never frees one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "port/port.h"

namespace zelksignal {
class ISignal;
}

namespace Zelk {

class IMessageHandler;

// The host's answer channel for one message: (text, length in bytes). May be empty.
// Called at most once, on a worker thread of the plug-in, never under a plug-in lock.
using ReplyCallback = std::function<void(const char* text, uint32_t length)>;

// Levels of IZelkLogger::Log. No other level occurs.
enum LogLevel : int {
  LogLevelInfo = 20000,   // progress lines and lines reporting an invalid record
  LogLevelError = 40000,  // failures
};

// Base of everything IPluginHost::GetComponent hands out; callers convert it with
// dynamic_cast to the interface of the id they asked for.
class PLUGIN_INTERFACE IComponent {
 public:
  virtual ~IComponent() = default;
};

class PLUGIN_INTERFACE IPluginHost {
 public:
  virtual ~IPluginHost() = default;
  // interface_id: "iid_notifymgr", "iid_zelklog" or "iid_livecore". Returns null when the
  // host has no such component. Called from the host's own thread (InitPlugin, Release).
  virtual IComponent* GetComponent(const char* interface_id) = 0;
};

class PLUGIN_INTERFACE INotifyMgr : public IComponent {
 public:
  // After this, message `id` is delivered to handler->OnMessage on a host thread.
  virtual bool RegisterHandler(int32_t id, IMessageHandler* handler) = 0;
  // No delivery of `id` to `handler` after this returns.
  virtual bool UnregisterHandler(int32_t id, IMessageHandler* handler) = 0;
  // Host notification; `text` is copied during the call. Called on worker threads.
  virtual bool Notify(int32_t id, const char* text, uint32_t length, ReplyCallback callback) = 0;
};

class PLUGIN_INTERFACE IZelkLogger : public IComponent {
 public:
  // printf-style wide format and its arguments; never fails. Called from the host's
  // message thread, worker threads and reply handlers at the same time.
  virtual void Log(int level, const char* file, int line, const char* function,
                   const wchar_t* format, ...) = 0;
};

// The host's identity record for the signed-in user, readable until ReleaseUserId.
struct UserIdentity {
  int64_t uid = 0;
  std::string text1;
  std::string text2;
  std::string text3;
  std::string text4;
  int32_t number = 0;
  std::string text6;
};

class PLUGIN_INTERFACE ILoginProxy {
 public:
  virtual ~ILoginProxy() = default;
  // A host-owned record, or null. Hand it back with ReleaseUserId exactly once.
  virtual UserIdentity* CreateUserId() = 0;
  virtual void ReleaseUserId(UserIdentity* record) = 0;
  // The signed-in presenter's user id.
  virtual uint64_t GetPresenterUid() = 0;
};

class PLUGIN_INTERFACE ILiveCore : public IComponent {
 public:
  // Either may be null; asked again for every request, from workers and reply handlers.
  virtual zelksignal::ISignal* GetSignal() = 0;
  virtual ILoginProxy* GetLoginProxy() = 0;
};

}  // namespace Zelk
