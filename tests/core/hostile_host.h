// A host that does what the host contract allows and no more care than that: it calls
// Release from inside any call the plug-in makes into it, and tears its components down
// as soon as Release has returned (the logger, the live core, the login proxy and the
// notification manager are deleted at once unless that very call is still on the stack;
// the signal service answers whatever it holds or is sent from then on with a lost
// reply, as its contract asks).
// Every call the plug-in makes into it is booked; a call after Release returned is a
// fault, and so is a reply callback after Release returned or a second one of a message.
// Run under AddressSanitizer, a call into a deleted component is reported as well.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cwchar>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/plugin.h"
#include "host/plugin_host.h"
#include "host/signal.h"
#include "plugin-replay.h"

namespace coretest {

// Where the host calls Release: the `occurrence`-th (0-based) call named `call` whose
// text (the format of a log line, the function of a request, the id of a notification)
// equals `text`, or any text when `text` is empty.
struct ReleasePoint {
  std::string call;
  std::string text;
  int occurrence = 0;
};

class HostileHost {
 public:
  using Reply = std::function<std::vector<char>(const std::string& function)>;

  explicit HostileHost(Reply reply) : state_(std::make_shared<State>()), reply_(std::move(reply)) {
    logger_ = new Logger(this);
    notify_mgr_ = new NotifyMgr(this);
    login_proxy_ = new LoginProxy(this);
    live_core_ = new LiveCore(this);
    host_.components["iid_zelklog"] = logger_;
    host_.components["iid_notifymgr"] = notify_mgr_;
    host_.components["iid_livecore"] = live_core_;
  }
  ~HostileHost() {
    Answer(true);
    for (Zelk::IComponent* component : {static_cast<Zelk::IComponent*>(logger_),
                                        static_cast<Zelk::IComponent*>(notify_mgr_),
                                        static_cast<Zelk::IComponent*>(live_core_)}) {
      delete component;
    }
    delete login_proxy_;
  }
  HostileHost(const HostileHost&) = delete;
  HostileHost& operator=(const HostileHost&) = delete;

  // Creates and starts a manager; false when InitPlugin refused.
  bool Start() {
    plugin_ = CreatePluginReplayInstance();
    if (!plugin_->InitPlugin(&host_)) return false;
    handler_ = dynamic_cast<Zelk::IMessageHandler*>(plugin_);
    return handler_ != nullptr;
  }
  // InitPlugin once more, by the started manager, as the host may.
  // Never at the same time as Release: a Release chosen to come from inside a call
  // while InitPlugin runs on another thread is left out.
  bool InitAgain() {
    std::lock_guard<std::mutex> lock(init_mutex_);
    if (plugin_ == nullptr || state_->released) return false;
    t_initing = true;
    const bool started = plugin_->InitPlugin(&host_);
    t_initing = false;
    return started;
  }
  void ReleaseAt(ReleasePoint point) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    point_ = std::move(point);
    armed_ = true;
  }
  // From any host thread, several at once. False once Release has begun: the host
  // starts no OnMessage after that, and the manager is gone once it returned. A
  // delivery that has begun counts as begun for Release once it is inside the plug-in
  // (the first line of a push) or has returned (a request message, which neither
  // blocks nor calls the host).
  bool Deliver(int32_t id, const std::string& data, bool with_callback) {
    {
      std::lock_guard<std::mutex> lock(deliver_mutex_);
      if (closing_) return false;
      ++entering_;
    }
    t_entering = this;
    Zelk::ReplyCallback callback = with_callback ? Callback(id) : Zelk::ReplyCallback();
    handler_->OnMessage(id, data.data(), static_cast<uint32_t>(data.size()), std::move(callback));
    Entered();
    return true;
  }
  // Release from outside any call, unless it happened already.
  void ReleaseNow() { ReleaseAndTearDown(nullptr); }

  // Answers every request waiting now, on the calling thread; with `lost`, as a lost
  // reply. Returns how many were answered.
  size_t Answer(bool lost = false) {
    std::deque<std::pair<std::string, zelksignal::ResponseCallback>> waiting;
    {
      std::lock_guard<std::mutex> lock(signal_mutex_);
      waiting.swap(pending_);
    }
    for (auto& [function, callback] : waiting) Reply1(function, callback, lost || state_->released);
    return waiting.size();
  }
  // The call at `point` raises std::runtime_error once it is booked (and, when it is
  // also the Release point, after Release).
  void RaiseAt(ReleasePoint point) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    raise_point_ = std::move(point);
    raise_armed_ = true;
  }
  // Reply callbacks deliver another message (37, without a callback) from inside.
  void ReentrantCallbacks(bool on) { reentrant_callbacks_ = on; }
  // The next `count` identity records hold a text the codec cannot encode.
  void HugeIdentities(int count) { huge_identities_ = count; }
  // Reply callbacks raise after booking their call, from now on.
  void ThrowingCallbacks(bool on) { throwing_callbacks_ = on; }
  // Requests are answered inside SendRequest from now on.
  void AnswerInline(bool inline_answers) { inline_answers_ = inline_answers; }
  // Sees the format of every line before it is booked; set before the first message.
  void OnLine(std::function<void(const std::string&)> on_line) { on_line_ = std::move(on_line); }
  // Tests that run pushes on threads of their own tell them apart with these.
  static void MarkPushThread(int number) { t_push_thread = number; }
  static bool OnPushThread(int number) { return t_push_thread == number; }

  bool Released() const { return state_->released.load(); }
  bool RaiseFired() const { return raised_.load(); }
  bool ReleasedInsideACall() const { return released_inside_.load(); }
  std::vector<std::string> Faults() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->faults;
  }
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return calls_;
  }
  // Reply callbacks per message id, and how many messages got one.
  size_t Answers() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->answers;
  }
  size_t Notifications() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return notifications_;
  }

  // A callback that books its call; every message gets its own.
  Zelk::ReplyCallback Callback(int32_t id) {
    std::shared_ptr<State> state = state_;
    auto calls = std::make_shared<std::atomic<int>>(0);
    HostileHost* host = this;
    return [state, calls, host, id](const char*, uint32_t) {
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->released) {
          state->faults.push_back("reply callback of " + std::to_string(id) + " after Release");
        }
        if (++*calls > 1) state->faults.push_back("message " + std::to_string(id) + " answered twice");
        ++state->answers;
      }
      // Only a host that is still there can release from inside its callback.
      if (!state->released) host->Booked("Callback", std::to_string(id));
      if (host->reentrant_callbacks_) host->Deliver(37, "", false);
      if (host->throwing_callbacks_) throw std::runtime_error("host callback raised");
    };
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::atomic<bool> released{false};
    std::vector<std::string> faults;
    size_t answers = 0;
  };

  class Logger : public Zelk::IZelkLogger {
   public:
    explicit Logger(HostileHost* host) : host_(host) {}
    void Log(int, const char*, int, const char*, const wchar_t* format, ...) override {
      std::string text;
      for (const wchar_t* p = format; *p != 0; ++p) text += *p < 0x80 ? static_cast<char>(*p) : '?';
      if (host_->on_line_) host_->on_line_(text);
      host_->Booked("Log", text);
    }
    HostileHost* host_;
  };
  class NotifyMgr : public Zelk::INotifyMgr {
   public:
    explicit NotifyMgr(HostileHost* host) : host_(host) {}
    bool RegisterHandler(int32_t, Zelk::IMessageHandler*) override { return true; }
    bool UnregisterHandler(int32_t, Zelk::IMessageHandler*) override { return true; }
    bool Notify(int32_t id, const char*, uint32_t, Zelk::ReplyCallback) override {
      {
        std::lock_guard<std::mutex> lock(host_->state_->mutex);
        ++host_->notifications_;
      }
      host_->Booked("Notify", std::to_string(id));
      return true;
    }
    HostileHost* host_;
  };
  class LoginProxy : public Zelk::ILoginProxy {
   public:
    explicit LoginProxy(HostileHost* host) : host_(host) {}
    Zelk::UserIdentity* CreateUserId() override {
      auto* identity = new Zelk::UserIdentity(host_->identity_);
      if (host_->huge_identities_.fetch_sub(1) > 0) {
        identity->text1.assign(104857601, 'x');  // one byte over the codec's string limit
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        out_.emplace_back(identity);
      }
      host_->Booked("CreateUserId", "");
      return identity;
    }
    void ReleaseUserId(Zelk::UserIdentity* record) override {
      host_->Booked("ReleaseUserId", "");
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = out_.begin(); it != out_.end(); ++it) {
        if (it->get() == record) {
          out_.erase(it);
          return;
        }
      }
    }
    uint64_t GetPresenterUid() override {
      host_->Booked("GetPresenterUid", "");
      return 1000;
    }
    HostileHost* host_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Zelk::UserIdentity>> out_;  // freed with the proxy
  };
  class Signal : public zelksignal::ISignal {
   public:
    explicit Signal(HostileHost* host) : host_(host) {}
    bool SendRequest(const char*, uint32_t, const char*, const char* function,
                     zelksignal::ResponseCallback callback, int32_t) override {
      const std::string name = function;
      const bool released_before = host_->Booked("SendRequest", name);
      if (released_before || host_->state_->released || host_->inline_answers_) {
        host_->Reply1(name, callback, released_before || host_->state_->released);
      } else {
        std::lock_guard<std::mutex> lock(host_->signal_mutex_);
        host_->pending_.emplace_back(name, std::move(callback));
      }
      return true;
    }
    HostileHost* host_;
  };
  class LiveCore : public Zelk::ILiveCore {
   public:
    explicit LiveCore(HostileHost* host) : host_(host), signal_(host) {}
    zelksignal::ISignal* GetSignal() override {
      host_->Booked("GetSignal", "");
      return &signal_;
    }
    // What it hands out is looked up before the call is booked: a host torn down
    // inside the call still returns the pointer it had.
    Zelk::ILoginProxy* GetLoginProxy() override {
      Zelk::ILoginProxy* login_proxy = host_->login_proxy_;
      host_->Booked("GetLoginProxy", "");
      return login_proxy;
    }
    HostileHost* host_;
    Signal signal_;
  };
  class Host : public Zelk::IPluginHost {
   public:
    Zelk::IComponent* GetComponent(const char* id) override {
      auto it = components.find(id != nullptr ? id : "");
      return it != components.end() ? it->second : nullptr;
    }
    std::map<std::string, Zelk::IComponent*> components;
  };

  void Entered() {
    if (t_entering != this) return;
    t_entering = nullptr;
    std::lock_guard<std::mutex> lock(deliver_mutex_);
    --entering_;
    entered_.notify_all();
  }

  // Books one call; a call after Release is a fault. Calls Release from inside the
  // call when it is the chosen one. Returns whether the host was released before.
  bool Booked(const std::string& call, const std::string& text) {
    if (call == "Log" && text == " call") Entered();
    bool fire = false;
    bool raise = false;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (state_->released) {
        state_->faults.push_back(call + " " + text + " after Release");
        return true;
      }
      calls_.push_back(call + " " + text);
      if (armed_ && point_.call == call && (point_.text.empty() || point_.text == text) &&
          matches_++ == point_.occurrence) {
        armed_ = false;
        fire = true;
      }
      if (raise_armed_ && raise_point_.call == call &&
          (raise_point_.text.empty() || raise_point_.text == text) &&
          raise_matches_++ == raise_point_.occurrence) {
        raise_armed_ = false;
        raise = true;
      }
    }
    if (fire) ReleaseAndTearDown(call.c_str());
    if (raise) {
      raised_ = true;
      throw std::runtime_error(call + " raised");
    }
    return false;
  }

  void ReleaseAndTearDown(const char* inside) {
    if (t_initing) return;
    std::unique_lock<std::mutex> init_lock(init_mutex_, std::defer_lock);
    if (inside == nullptr) {
      {
        std::lock_guard<std::mutex> lock(state_->mutex);
        armed_ = false;
      }
      init_lock.lock();
    } else if (!init_lock.try_lock()) {
      return;
    }
    Zelk::IPlugin* plugin = nullptr;
    {
      std::lock_guard<std::mutex> lock(release_mutex_);
      if (state_->released || plugin_ == nullptr) return;
      plugin = std::exchange(plugin_, nullptr);
    }
    {
      // No delivery starts from now on; those begun are let into the plug-in first.
      std::unique_lock<std::mutex> lock(deliver_mutex_);
      closing_ = true;
      const int own = t_entering == this ? 1 : 0;
      entered_.wait(lock, [&] { return entering_ <= own; });
    }
    plugin->Release();
    state_->released = true;
    if (inside != nullptr) released_inside_ = true;
    // Right after Release: what is not on the stack of this very call goes at once.
    const std::string call = inside != nullptr ? inside : "";
    host_.components.clear();
    if (call != "Log") delete std::exchange(logger_, nullptr);
    if (call != "Notify") delete std::exchange(notify_mgr_, nullptr);
    if (call != "CreateUserId" && call != "ReleaseUserId" && call != "GetPresenterUid") {
      delete std::exchange(login_proxy_, nullptr);
    }
    if (call != "GetSignal" && call != "GetLoginProxy" && call != "SendRequest") {
      // The signal service lives in the live core: a reply handler run inside
      // SendRequest keeps it on the stack.
      if (replying_.load() == 0) delete std::exchange(live_core_, nullptr);
    }
  }

  void Reply1(const std::string& function, zelksignal::ResponseCallback& callback, bool lost) {
    zelksignal::ResponseContext context;
    std::vector<char> bytes;
    if (lost) {
      context.error_type = -1;
      context.error_code = -1;
    } else {
      bytes = reply_(function);
      context.reply_data = bytes.data();
      context.reply_size = static_cast<uint32_t>(bytes.size());
    }
    ++replying_;
    callback(context);
    --replying_;
  }

 public:
  Zelk::UserIdentity identity_;

 private:
  std::shared_ptr<State> state_;
  Reply reply_;
  Host host_;
  Logger* logger_ = nullptr;
  NotifyMgr* notify_mgr_ = nullptr;
  LoginProxy* login_proxy_ = nullptr;
  LiveCore* live_core_ = nullptr;
  Zelk::IPlugin* plugin_ = nullptr;
  Zelk::IMessageHandler* handler_ = nullptr;
  std::mutex release_mutex_;
  std::mutex init_mutex_;
  static inline thread_local bool t_initing = false;
  std::mutex deliver_mutex_;
  std::mutex signal_mutex_;
  std::deque<std::pair<std::string, zelksignal::ResponseCallback>> pending_;
  std::atomic<bool> inline_answers_{false};
  std::atomic<int> replying_{0};
  std::atomic<bool> throwing_callbacks_{false};
  std::atomic<int> huge_identities_{0};
  std::condition_variable entered_;
  bool closing_ = false;
  int entering_ = 0;
  static inline thread_local HostileHost* t_entering = nullptr;
  static inline thread_local int t_push_thread = 0;
  std::function<void(const std::string&)> on_line_;
  std::atomic<bool> released_inside_{false};
  bool armed_ = false;
  ReleasePoint point_;
  int matches_ = 0;
  bool raise_armed_ = false;
  ReleasePoint raise_point_;
  int raise_matches_ = 0;
  std::atomic<bool> reentrant_callbacks_{false};
  std::atomic<bool> raised_{false};
  std::vector<std::string> calls_;
  size_t notifications_ = 0;
};

}  // namespace coretest
