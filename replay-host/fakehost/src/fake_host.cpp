#include "fakehost/fake_host.h"

namespace fakehost {

void FakeHost::SetComponent(const std::string& interface_id, Zelk::IComponent* component) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (component == nullptr) {
    components_.erase(interface_id);
  } else {
    components_[interface_id] = component;
  }
}

Zelk::IComponent* FakeHost::GetComponent(const char* interface_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  lookups_.emplace_back(interface_id != nullptr ? interface_id : "(null)");
  if (interface_id == nullptr) return nullptr;
  auto it = components_.find(interface_id);
  return it != components_.end() ? it->second : nullptr;
}

std::vector<std::string> FakeHost::Lookups() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lookups_;
}

}  // namespace fakehost
