#include "plugin-replay.h"

#include <atomic>

#include "catalogue.h"
#include "find_component.h"
#include "json/text_blocks.h"
#include "log.h"
#include "port/module_pin.h"
#include "replay_logic.h"

namespace {

constexpr uint64_t kPluginCode = 32768;

// The started manager: its InitPlugin succeeded and its Release has not run yet. The
// core is one per process, so only one manager may drive it at a time; another one's
// InitPlugin is refused, and its Release leaves the started manager's core alone.
std::atomic<const CReplayMgr*> g_started_manager{nullptr};

}  // namespace

PLUGIN_EXPORT Zelk::IPlugin* CreatePluginReplayInstance() { return new CReplayMgr(); }

CReplayMgr::~CReplayMgr() {
  const CReplayMgr* started = g_started_manager.load();
  if (started != nullptr && started != this) return;
  // Queued and running work keeps its own share of the core; destroying it here only
  // closes the door to the host.
  ReplayLogic::DestroyInstance(ReplayLogic::GetInstance());
  // What the answers kept between them goes with the manager; a task still writing one
  // gives its block back to the system.
  LocalJsonStruct::TextBlocks::ReleaseKept();
  g_started_manager.compare_exchange_strong(started, nullptr);
}

bool CReplayMgr::InitPlugin(Zelk::IPluginHost* host) {
  REPLAY_OPERATION(CReplayMgr, InitPlugin);
  if (host == nullptr) return false;
  const CReplayMgr* started = nullptr;
  if (!g_started_manager.compare_exchange_strong(started, this) && started != this) return false;
  // From the first start on, work of the plug-in may still run after any Release, on
  // threads the host does not see: the library must never be unmapped under it.
  static const bool pinned = port::PinOwnModule();
  (void)pinned;
  host_ = host;
  LocalJsonStruct::TextBlocks::Open();
  ReplayLogic::GetInstance()->Init(host);
  // What a registration or the line raises stays here: the plug-in is started all the
  // same, and a registration that raised is one the host did not take.
  if (auto* notify_mgr = replay::FindComponent<Zelk::INotifyMgr>(*host, "iid_notifymgr")) {
    for (const auto& message : replay::catalogue::kHostMessages) {
      replay::Tolerate([&] { notify_mgr->RegisterHandler(message.id, this); });
    }
  }
  logger_ = replay::FindComponent<Zelk::IZelkLogger>(*host, "iid_zelklog");
  replay::Tolerate([&] { REPLAY_LOG(logger_, Zelk::LogLevelInfo, L"Inited"); });
  return true;
}

void CReplayMgr::Release() {
  REPLAY_OPERATION(CReplayMgr, Release);
  // Whatever the host raises on the way, the door closes (the destructor) and Release
  // returns: a host that saw Release raise could not tell whether the plug-in stopped.
  if (host_ != nullptr) {
    if (auto* notify_mgr = replay::FindComponent<Zelk::INotifyMgr>(*host_, "iid_notifymgr")) {
      for (const auto& message : replay::catalogue::kHostMessages) {
        replay::Tolerate([&] { notify_mgr->UnregisterHandler(message.id, this); });
      }
    }
  }
  replay::Tolerate([&] { REPLAY_LOG(logger_, Zelk::LogLevelInfo, L"Released"); });
  delete this;
}

uint32_t CReplayMgr::HandlePluginQuery(uint32_t /*query*/) { return 0; }

uint64_t CReplayMgr::GetPluginCode() { return kPluginCode; }
