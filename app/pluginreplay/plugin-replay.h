// CReplayMgr: the plug-in manager, the only object the host holds. It is the host's
// plug-in (start, stop, two fixed queries) and the handler of the eight host messages
// the plug-in serves. The core behind it is one per process, so one manager at a time
// is started: another one's InitPlugin is refused (false, no trace) until the started
// one is released, and releasing a refused one leaves the core alone.
#pragma once

#include <cstdint>

#include "host/plugin.h"
#include "host/plugin_host.h"

class CReplayMgr : public Zelk::IPlugin, public Zelk::IMessageHandler {
 public:
  CReplayMgr() = default;
  ~CReplayMgr() override;

  bool InitPlugin(Zelk::IPluginHost* host) override;
  void Release() override;
  uint32_t HandlePluginQuery(uint32_t query) override;
  uint64_t GetPluginCode() override;

  // Command dispatch: parses the request parameters and queues the matching core
  // operation, or hands a barrage-soaring payload to the core. Always true. Touches no
  // member: a Release on another thread may destroy the manager meanwhile.
  bool OnMessage(int32_t id, const char* data, uint32_t length,
                 Zelk::ReplyCallback callback) override;

 private:
  Zelk::IPluginHost* host_ = nullptr;
  Zelk::IZelkLogger* logger_ = nullptr;
};
