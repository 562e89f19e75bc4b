#include "plugin-replay.h"

#include "log.h"
#include "replay_logic.h"

namespace {

// Registration order; unregistration uses the same order.
constexpr int32_t kMessages[] = {34, 35, 36, 37, 38, 39, 15047, 15048};
constexpr uint64_t kPluginCode = 32768;

}  // namespace

PLUGIN_EXPORT Zelk::IPlugin* CreatePluginReplayInstance() { return new CReplayMgr(); }

CReplayMgr::~CReplayMgr() {
  // Queued and running work keeps its own share of the core; destroying it here only
  // closes the door to the host.
  ReplayLogic::DestroyInstance(ReplayLogic::GetInstance());
}

bool CReplayMgr::InitPlugin(Zelk::IPluginHost* host) {
  REPLAY_OPERATION(CReplayMgr, InitPlugin);
  if (host == nullptr) return false;
  host_ = host;
  ReplayLogic::GetInstance()->Init(host);
  if (auto* notify_mgr = dynamic_cast<Zelk::INotifyMgr*>(host->GetComponent("iid_notifymgr"))) {
    for (int32_t id : kMessages) notify_mgr->RegisterHandler(id, this);
  }
  logger_ = dynamic_cast<Zelk::IZelkLogger*>(host->GetComponent("iid_zelklog"));
  REPLAY_LOG(logger_, Zelk::LogLevelInfo, L"Inited");
  return true;
}

void CReplayMgr::Release() {
  REPLAY_OPERATION(CReplayMgr, Release);
  if (host_ != nullptr) {
    if (auto* notify_mgr = dynamic_cast<Zelk::INotifyMgr*>(host_->GetComponent("iid_notifymgr"))) {
      for (int32_t id : kMessages) notify_mgr->UnregisterHandler(id, this);
    }
  }
  REPLAY_LOG(logger_, Zelk::LogLevelInfo, L"Released");
  delete this;
}

uint32_t CReplayMgr::HandlePluginQuery(uint32_t /*query*/) { return 0; }

uint64_t CReplayMgr::GetPluginCode() { return kPluginCode; }
