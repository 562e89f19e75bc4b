/*
 * Answers the plug-in's component lookups by interface id from members built once in the SimHost
 * constructor; a component left out of the configuration stays a null pointer, and its lookup
 * returns null. Subscriptions sit in one list under a mutex, newest last, while notifications go
 * straight to the sink.
 */
#include "sim/sim_host.h"

#include <algorithm>
#include <cstring>

namespace sim {

bool SimNotifyMgr::RegisterHandler(int32_t id, Zelk::IMessageHandler* handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  active_.emplace_back(id, handler);
  return true;
}

bool SimNotifyMgr::UnregisterHandler(int32_t id, Zelk::IMessageHandler* handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Searched from the newest entry, so a pair registered twice needs two calls to vanish, and an
  // unknown pair changes nothing.
  const auto it = std::find(active_.rbegin(), active_.rend(), std::make_pair(id, handler));
  // A reverse iterator's base() is one past its element, hence the step by one before erasing.
  if (it != active_.rend()) active_.erase(std::next(it).base());
  return true;
}

bool SimNotifyMgr::Notify(int32_t id, const char* text, uint32_t length, Zelk::ReplyCallback callback) {
  const std::string copy = text != nullptr ? std::string(text, length) : std::string();
  // Called without the mutex held, so the sink may itself register or look up handlers.
  if (sink_) sink_(id, copy, static_cast<bool>(callback));
  return true;
}

Zelk::IMessageHandler* SimNotifyMgr::HandlerFor(int32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = active_.rbegin(); it != active_.rend(); ++it) {
    if (it->first == id) return it->second;
  }
  return nullptr;
}

size_t SimNotifyMgr::SubscriptionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_.size();
}

SimHost::SimHost(const Config& config, zelksignal::ISignal* signal, SimNotifyMgr::Sink notify_sink,
                 fakehost::FakeLogger::Sink log_sink) {
  login_proxy_.SetPresenterUid(config.presenter_uid);
  login_proxy_.SetIdentity(config.identity);
  if (config.notify_mgr) notify_mgr_ = std::make_unique<SimNotifyMgr>(std::move(notify_sink));
  if (config.logger) {
    logger_ = std::make_unique<fakehost::FakeLogger>();
    logger_->SetSink(std::move(log_sink));
  }
  if (config.live_core) {
    // The live core keeps raw pointers: login_proxy_ is declared before it and so outlives it, and
    // the caller must keep `signal` alive.
    live_core_ = std::make_unique<SimLiveCore>(config.signal ? signal : nullptr,
                                               config.login_proxy ? &login_proxy_ : nullptr);
  }
}

SimHost::~SimHost() {
  if (logger_) logger_->SetSink(nullptr);
}

Zelk::IComponent* SimHost::GetComponent(const char* interface_id) {
  if (interface_id == nullptr) return nullptr;
  if (std::strcmp(interface_id, "iid_notifymgr") == 0) return notify_mgr_.get();
  if (std::strcmp(interface_id, "iid_zelklog") == 0) return logger_.get();
  if (std::strcmp(interface_id, "iid_livecore") == 0) return live_core_.get();
  return nullptr;
}

}  // namespace sim
