// A notification manager that records everything the plug-in does with it, can hand
// every notification to a sink as it arrives, and can deliver host messages to whichever
// handler is subscribed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fakehost/event_journal.h"
#include "host/plugin.h"
#include "host/plugin_host.h"

namespace fakehost {

class FakeNotifyMgr : public Zelk::INotifyMgr {
 public:
  struct Subscription {
    int32_t id;
    Zelk::IMessageHandler* handler;
  };
  struct Notification {
    int32_t id;
    std::string text;     // copy of the `length` bytes passed
    bool has_callback;    // whether the plug-in passed a non-empty callback
  };

  using Sink = std::function<void(const Notification&)>;
  // Gets the text lent, not copied: the plug-in's own bytes, valid during the call.
  using TextSink = std::function<void(int32_t id, std::string_view text)>;

  explicit FakeNotifyMgr(EventJournal* journal = nullptr) : journal_(journal) {}

  // Recorded in call order; always return true.
  bool RegisterHandler(int32_t id, Zelk::IMessageHandler* handler) override;
  bool UnregisterHandler(int32_t id, Zelk::IMessageHandler* handler) override;
  // Copies the text during the call (a null text with length 0 is recorded as ""),
  // keeps it (see KeepNotifications) and hands it to the sinks before returning; without
  // keeping or a Sink, nothing is copied.
  bool Notify(int32_t id, const char* text, uint32_t length, Zelk::ReplyCallback callback) override;

  std::vector<Subscription> Registrations() const;
  std::vector<Subscription> Unregistrations() const;
  std::vector<Notification> Notifications() const;
  // Waits until at least `count` notifications have arrived; false on timeout.
  bool WaitForNotifications(size_t count, std::chrono::milliseconds timeout) const;

  // The handler that currently receives `id` (the latest registration not undone by an
  // unregistration of the same pair), or null.
  Zelk::IMessageHandler* HandlerFor(int32_t id) const;
  // Subscriptions not undone.
  size_t SubscriptionCount() const;

  // Called with each notification, in arrival order, under the sink's own lock: the sink
  // must not notify through this manager. An empty sink switches it off.
  void SetSink(Sink sink);
  // The same for a sink that reads the text where it lies (a document of 50 MB costs it
  // nothing). Both sinks may be set; the Sink is called first.
  void SetTextSink(TextSink sink);
  // Off: Notifications() stays empty (long runs that only watch the sink); on by default.
  void KeepNotifications(bool keep);
  // Delivers one host message on the calling thread, as the host's message thread does.
  // Returns false, without calling anything, when no handler is subscribed to `id`;
  // otherwise returns what OnMessage returned. Exceptions from OnMessage pass through.
  bool Deliver(int32_t id, const std::string& data, Zelk::ReplyCallback callback = {});

 private:
  EventJournal* journal_;
  mutable std::mutex mutex_;
  mutable std::condition_variable notified_;
  std::vector<Subscription> registrations_;
  std::vector<Subscription> unregistrations_;
  std::vector<Subscription> active_;
  std::vector<Notification> notifications_;
  size_t notification_count_ = 0;
  bool keep_ = true;
  std::mutex sink_mutex_;
  Sink sink_;
  TextSink text_sink_;
};

}  // namespace fakehost
