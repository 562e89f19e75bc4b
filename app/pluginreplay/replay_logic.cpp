#include "replay_logic.h"

#include <QMetaType>

#include <mutex>
#include <utility>

namespace {

std::mutex g_instance_mutex;
std::shared_ptr<ReplayLogic> g_instance;

}  // namespace

ReplayLogic::ReplayLogic() : QObject(nullptr) {
  qRegisterMetaType<uint64_t>("uint64_t");
  qRegisterMetaType<uint32_t>("uint32_t");
}

ReplayLogic::~ReplayLogic() = default;

ReplayLogic* ReplayLogic::GetInstance() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  if (!g_instance) g_instance = std::shared_ptr<ReplayLogic>(new ReplayLogic());
  return g_instance.get();
}

std::shared_ptr<ReplayLogic> ReplayLogic::CurrentInstance() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  return g_instance;
}

void ReplayLogic::DestroyInstance(ReplayLogic* instance) {
  if (instance == nullptr) return;
  // Close first: from here on no task or late reply reaches the host.
  instance->gate_.Close();
  std::shared_ptr<ReplayLogic> last;
  {
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (g_instance.get() == instance) last = std::move(g_instance);
  }
  // `last` may be the final owner; the instance is then deleted here, outside the lock.
}

void ReplayLogic::Init(Zelk::IPluginHost* host) {
  if (host == nullptr) return;
  host_ = host;
  notify_mgr_ = dynamic_cast<Zelk::INotifyMgr*>(host->GetComponent("iid_notifymgr"));
  logger_ = dynamic_cast<Zelk::IZelkLogger*>(host->GetComponent("iid_zelklog"));
  live_core_ = dynamic_cast<Zelk::ILiveCore*>(host->GetComponent("iid_livecore"));
}
