// CReplayMgr: the plug-in manager, the only object the host holds. It is the host's
// plug-in (start, stop, two fixed queries) and the handler of the eight host messages
// the plug-in serves.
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
  // operation, or hands a barrage-soaring payload to the core. Always true.
  bool OnMessage(int32_t id, const char* data, uint32_t length,
                 Zelk::ReplyCallback callback) override;

 private:
  Zelk::IPluginHost* host_ = nullptr;
  Zelk::IZelkLogger* logger_ = nullptr;
};
