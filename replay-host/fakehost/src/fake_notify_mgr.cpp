#include "fakehost/fake_notify_mgr.h"

#include <algorithm>
#include <utility>

namespace fakehost {

bool FakeNotifyMgr::RegisterHandler(int32_t id, Zelk::IMessageHandler* handler) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    registrations_.push_back({id, handler});
    // Duplicates are kept: the same id and handler registered twice needs two unregistrations to
    // disappear.
    active_.push_back({id, handler});
  }
  RecordEvent(journal_, "RegisterHandler " + std::to_string(id));
  return true;
}

bool FakeNotifyMgr::UnregisterHandler(int32_t id, Zelk::IMessageHandler* handler) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The attempt goes into the history even if nothing matches, and the result is true either
    // way.
    unregistrations_.push_back({id, handler});
    auto it = std::find_if(active_.begin(), active_.end(), [&](const Subscription& s) {
      return s.id == id && s.handler == handler;
    });
    if (it != active_.end()) active_.erase(it);
  }
  RecordEvent(journal_, "UnregisterHandler " + std::to_string(id));
  return true;
}

bool FakeNotifyMgr::Notify(int32_t id, const char* text, uint32_t length,
                           Zelk::ReplyCallback callback) {
  const std::string_view lent = text != nullptr ? std::string_view(text, length) : std::string_view();
  const auto copy = [&] { return Notification{id, std::string(lent), static_cast<bool>(callback)}; };
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++notification_count_;
    if (keep_) notifications_.push_back(copy());
  }
  RecordEvent(journal_, "Notify " + std::to_string(id));
  {
    std::lock_guard<std::mutex> lock(sink_mutex_);
    if (sink_) sink_(copy());
    if (text_sink_) text_sink_(id, lent);
  }
  notified_.notify_all();
  return true;
}

void FakeNotifyMgr::SetSink(Sink sink) {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  sink_ = std::move(sink);
}

void FakeNotifyMgr::SetTextSink(TextSink sink) {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  text_sink_ = std::move(sink);
}

void FakeNotifyMgr::KeepNotifications(bool keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  keep_ = keep;
}

size_t FakeNotifyMgr::SubscriptionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_.size();
}

std::vector<FakeNotifyMgr::Subscription> FakeNotifyMgr::Registrations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return registrations_;
}

std::vector<FakeNotifyMgr::Subscription> FakeNotifyMgr::Unregistrations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unregistrations_;
}

std::vector<FakeNotifyMgr::Notification> FakeNotifyMgr::Notifications() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notifications_;
}

bool FakeNotifyMgr::WaitForNotifications(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return notified_.wait_for(lock, timeout, [&] { return notification_count_ >= count; });
}

Zelk::IMessageHandler* FakeNotifyMgr::HandlerFor(int32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Searched from the newest: with A and then B registered for id 5, B is returned, and A again
  // once B is unregistered.
  for (auto it = active_.rbegin(); it != active_.rend(); ++it) {
    if (it->id == id) return it->handler;
  }
  return nullptr;
}

// False means either that no handler is active for the id or that the handler itself returned
// false.
bool FakeNotifyMgr::Deliver(int32_t id, const std::string& data, Zelk::ReplyCallback callback) {
  Zelk::IMessageHandler* handler = HandlerFor(id);
  if (handler == nullptr) return false;
  // Called without the lock: OnMessage may well register, unregister or notify.
  return handler->OnMessage(id, data.c_str(), static_cast<uint32_t>(data.size()),
                            std::move(callback));
}

}  // namespace fakehost
