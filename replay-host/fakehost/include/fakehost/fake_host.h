// The host object, the live core, and a ready-wired set of all fake components.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakehost/event_journal.h"
#include "fakehost/fake_logger.h"
#include "fakehost/fake_login_proxy.h"
#include "fakehost/fake_notify_mgr.h"
#include "fakehost/fake_signal.h"
#include "host/plugin_host.h"
#include "host/signal.h"

namespace fakehost {

// Interface ids of IPluginHost::GetComponent.
inline constexpr const char* kNotifyMgrId = "iid_notifymgr";
inline constexpr const char* kLoggerId = "iid_zelklog";
inline constexpr const char* kLiveCoreId = "iid_livecore";

// A component that is none of the host interfaces; give it for an id to check that the
// plug-in treats a component of the wrong type as absent.
class ForeignComponent : public Zelk::IComponent {};

// A host whose components are set per interface id; an id without one is absent.
class FakeHost : public Zelk::IPluginHost {
 public:
  // Any component for any id (null removes it); the object is borrowed.
  void SetComponent(const std::string& interface_id, Zelk::IComponent* component);
  // The component set for `interface_id`, or null (also for a null id). Thread-safe.
  Zelk::IComponent* GetComponent(const char* interface_id) override;
  // Every id asked for, in order (a null id is recorded as "(null)").
  std::vector<std::string> Lookups() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Zelk::IComponent*> components_;
  std::vector<std::string> lookups_;
};

// A live core handing out the given signal service and login proxy; either may be null
// and both can be swapped at any time, also while requests run.
class FakeLiveCore : public Zelk::ILiveCore {
 public:
  explicit FakeLiveCore(zelksignal::ISignal* signal = nullptr, Zelk::ILoginProxy* login = nullptr)
      : signal_(signal), login_(login) {}

  void SetSignal(zelksignal::ISignal* signal) { signal_.store(signal); }
  void SetLoginProxy(Zelk::ILoginProxy* login) { login_.store(login); }
  zelksignal::ISignal* GetSignal() override { return signal_.load(); }
  Zelk::ILoginProxy* GetLoginProxy() override { return login_.load(); }

 private:
  std::atomic<zelksignal::ISignal*> signal_;
  std::atomic<Zelk::ILoginProxy*> login_;
};

// Every fake, sharing one journal, with the host offering all three components.
// Remove or replace one with host.SetComponent. Members are destroyed in reverse
// order, so the signal service answers its pending requests while the logger, the
// notification manager and the journal still exist.
struct Environment {
  EventJournal journal;
  FakeNotifyMgr notify_mgr{&journal};
  FakeLogger logger{&journal};
  FakeLoginProxy login_proxy{&journal};
  FakeSignal signal{&journal};
  FakeLiveCore live_core{&signal, &login_proxy};
  FakeHost host;

  Environment() {
    host.SetComponent(kNotifyMgrId, &notify_mgr);
    host.SetComponent(kLoggerId, &logger);
    host.SetComponent(kLiveCoreId, &live_core);
  }
};

}  // namespace fakehost
