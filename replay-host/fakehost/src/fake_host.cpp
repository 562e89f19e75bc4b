/*
 * Looks up components by interface id under one mutex, and wires a complete set of fakes around
 * that host. The host stores bare pointers and deletes none of them. One flag, config.record,
 * decides both whether the fakes get the journal and whether the host, the logger and the
 * notification manager keep what they see.
 */
#include "fakehost/fake_host.h"

#include <algorithm>
#include <stdexcept>
#include <string>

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
  // Booked before the null check and the raise, so failed lookups show in Lookups() too.
  if (keep_lookups_) lookups_.emplace_back(interface_id != nullptr ? interface_id : "(null)");
  if (interface_id == nullptr) return nullptr;
  // Tested before the map, so an id set to raise throws even while a component is set for it.
  if (std::find(raising_.begin(), raising_.end(), interface_id) != raising_.end()) {
    throw std::runtime_error(std::string("lookup of ") + interface_id + " raised");
  }
  auto it = components_.find(interface_id);
  return it != components_.end() ? it->second : nullptr;
}

void FakeHost::RaiseOnLookup(const std::string& interface_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  raising_.push_back(interface_id);
}

std::vector<std::string> FakeHost::Lookups() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lookups_;
}

void FakeHost::KeepLookups(bool keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  keep_lookups_ = keep;
}

// The live core's signal has an order of precedence: config.signal off gives null even when
// signal_service is passed, then signal_service, then the FakeSignal. live_core is declared after
// the fakes whose addresses it takes, so they are constructed first.
Environment::Environment(const HostConfig& config, zelksignal::ISignal* signal_service)
    : notify_mgr(config.record ? &journal : nullptr),
      logger(config.record ? &journal : nullptr),
      login_proxy(config.record ? &journal : nullptr),
      signal(config.record ? &journal : nullptr),
      live_core(!config.signal ? nullptr : signal_service != nullptr ? signal_service : &signal,
                config.login_proxy ? &login_proxy : nullptr) {
  notify_mgr.KeepNotifications(config.record);
  logger.KeepLines(config.record);
  host.KeepLookups(config.record);
  if (config.notify_mgr) host.SetComponent(kNotifyMgrId, &notify_mgr);
  if (config.logger) host.SetComponent(kLoggerId, &logger);
  if (config.live_core) host.SetComponent(kLiveCoreId, &live_core);
}

Environment::~Environment() {
  logger.SetSink(nullptr);
  notify_mgr.SetSink(nullptr);
  notify_mgr.SetTextSink(nullptr);
}

}  // namespace fakehost
