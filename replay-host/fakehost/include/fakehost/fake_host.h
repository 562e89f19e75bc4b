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
  // Raises std::runtime_error, after booking the lookup, for an id set to raise.
  Zelk::IComponent* GetComponent(const char* interface_id) override;
  // Lookups of `interface_id` raise from now on (the host interfaces promise nothing else).
  void RaiseOnLookup(const std::string& interface_id);
  // Every id asked for, in order (a null id is recorded as "(null)").
  std::vector<std::string> Lookups() const;
  // Off: Lookups() stays empty (long runs, benchmarks); on by default.
  void KeepLookups(bool keep);

 private:
  mutable std::mutex mutex_;
  bool keep_lookups_ = true;
  std::map<std::string, Zelk::IComponent*> components_;
  std::vector<std::string> raising_;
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
  // Records "GetSignal" and "GetLoginProxy" in `journal` from now on, so that a lookup
  // shows in the order of events; null (the default) records nothing.
  void RecordCallsIn(EventJournal* journal) { journal_.store(journal); }
  zelksignal::ISignal* GetSignal() override {
    RecordEvent(journal_.load(), "GetSignal");
    return signal_.load();
  }
  Zelk::ILoginProxy* GetLoginProxy() override {
    RecordEvent(journal_.load(), "GetLoginProxy");
    return login_.load();
  }

 private:
  std::atomic<zelksignal::ISignal*> signal_;
  std::atomic<Zelk::ILoginProxy*> login_;
  std::atomic<EventJournal*> journal_{nullptr};
};

// Which components the host of an Environment offers, and what its fakes keep.
struct HostConfig {
  bool notify_mgr = true;   // "iid_notifymgr"
  bool logger = true;       // "iid_zelklog"
  bool live_core = true;    // "iid_livecore"
  bool signal = true;       // GetSignal gives the signal service (else null)
  bool login_proxy = true;  // GetLoginProxy gives the login proxy (else null)
  // Off: nothing goes into the journal, and the host's lookups, the notifications and
  // the log lines are not kept (long runs that watch the sinks, benchmarks).
  bool record = true;
};

// Every fake, sharing one journal, with the host offering the components the config
// asks for (all three by default); the live core hands out `signal_service` when one is
// given (the threaded back-end, say), else the FakeSignal. Remove or replace a component
// with host.SetComponent. Members are destroyed in reverse order, so the signal service
// answers its pending requests while the logger, the notification manager and the
// journal still exist; a signal service given from outside must outlive the Environment's
// use of it, and its answers after the Environment has gone must not reach the plug-in.
struct Environment {
  EventJournal journal;
  FakeNotifyMgr notify_mgr;
  FakeLogger logger;
  FakeLoginProxy login_proxy;
  FakeSignal signal;
  FakeLiveCore live_core;
  FakeHost host;

  explicit Environment(const HostConfig& config = HostConfig{}, zelksignal::ISignal* signal_service = nullptr);
  // Switches the sinks off first: what the members log or notify while they go (the
  // FakeSignal answering what is pending) reaches no sink.
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
};

}  // namespace fakehost
