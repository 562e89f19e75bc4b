// The simulated host application: the components the plug-in looks up through
// IPluginHost, each present or left out as the scenario says.
//
//   "iid_notifymgr" -> SimNotifyMgr   subscriptions, and every Notify handed to a sink
//   "iid_zelklog"   -> fakehost::FakeLogger, rendering each line and handing it to a sink
//   "iid_livecore"  -> SimLiveCore    GetSignal: the back-end; GetLoginProxy: the presenter
//
// The components live as long as the SimHost; the sinks are called on whatever thread
// the plug-in uses (message thread, workers, reply threads).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakehost/fake_logger.h"
#include "fakehost/fake_login_proxy.h"
#include "host/plugin.h"
#include "host/plugin_host.h"
#include "host/signal.h"

namespace sim {

// Subscriptions by message id, and every notification passed on to a sink.
class SimNotifyMgr final : public Zelk::INotifyMgr {
 public:
  using Sink = std::function<void(int32_t id, const std::string& text, bool has_callback)>;

  explicit SimNotifyMgr(Sink sink) : sink_(std::move(sink)) {}

  bool RegisterHandler(int32_t id, Zelk::IMessageHandler* handler) override;
  bool UnregisterHandler(int32_t id, Zelk::IMessageHandler* handler) override;
  // Copies the text and hands it to the sink during the call.
  bool Notify(int32_t id, const char* text, uint32_t length, Zelk::ReplyCallback callback) override;

  // The handler subscribed to `id` most recently and not unsubscribed, or null.
  Zelk::IMessageHandler* HandlerFor(int32_t id) const;
  size_t SubscriptionCount() const;

 private:
  Sink sink_;
  mutable std::mutex mutex_;
  std::vector<std::pair<int32_t, Zelk::IMessageHandler*>> active_;
};

class SimLiveCore final : public Zelk::ILiveCore {
 public:
  SimLiveCore(zelksignal::ISignal* signal, Zelk::ILoginProxy* login_proxy)
      : signal_(signal), login_proxy_(login_proxy) {}
  zelksignal::ISignal* GetSignal() override { return signal_; }
  Zelk::ILoginProxy* GetLoginProxy() override { return login_proxy_; }

 private:
  zelksignal::ISignal* signal_;
  Zelk::ILoginProxy* login_proxy_;
};

class SimHost final : public Zelk::IPluginHost {
 public:
  struct Config {
    bool notify_mgr = true;
    bool logger = true;
    bool live_core = true;
    bool signal = true;        // GetSignal gives the back-end (else null)
    bool login_proxy = true;   // GetLoginProxy gives the presenter's proxy (else null)
    uint64_t presenter_uid = 0;
    std::optional<Zelk::UserIdentity> identity;  // none: CreateUserId gives null
  };

  SimHost(const Config& config, zelksignal::ISignal* signal, SimNotifyMgr::Sink notify_sink,
          fakehost::FakeLogger::Sink log_sink);
  ~SimHost() override;

  Zelk::IComponent* GetComponent(const char* interface_id) override;

  // Null when the component is left out.
  SimNotifyMgr* notify_mgr() { return notify_mgr_.get(); }
  fakehost::FakeLogger* logger() { return logger_.get(); }
  fakehost::FakeLoginProxy& login_proxy() { return login_proxy_; }

 private:
  fakehost::FakeLoginProxy login_proxy_;
  std::unique_ptr<SimNotifyMgr> notify_mgr_;
  std::unique_ptr<fakehost::FakeLogger> logger_;
  std::unique_ptr<SimLiveCore> live_core_;
};

}  // namespace sim
