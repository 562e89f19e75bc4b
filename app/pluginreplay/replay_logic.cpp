#include "replay_logic.h"

#include <QMetaType>

#include <mutex>
#include <utility>

#include "find_component.h"

namespace {

std::mutex g_instance_mutex;
std::shared_ptr<ReplayLogic> g_instance;

}  // namespace

ReplayLogic::ReplayLogic() : QObject(nullptr) {
  static const HostComponents kNoComponents;
  components_.store(&kNoComponents);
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
  auto components = std::make_unique<HostComponents>();
  components->notify_mgr = replay::FindComponent<Zelk::INotifyMgr>(*host, "iid_notifymgr");
  components->logger = replay::FindComponent<Zelk::IZelkLogger>(*host, "iid_zelklog");
  components->live_core = replay::FindComponent<Zelk::ILiveCore>(*host, "iid_livecore");
  // Kept before it is published: a list that cannot grow leaves the old set in use.
  const HostComponents* published = components.get();
  component_sets_.push_back(std::move(components));
  components_.store(published, std::memory_order_release);
  may_log_.store(published->logger != nullptr, std::memory_order_release);
  // Work in flight finishes the sequence of host calls it is in with the set it began
  // with; the next one takes the new set. Once the sequences begun before are over, the
  // old components are not called again and the old sets can go. A repeated InitPlugin
  // from inside a host call leaves its own sequence under way, so the sets stay then.
  if (gate_.Drain()) component_sets_.erase(component_sets_.begin(), component_sets_.end() - 1);
}
