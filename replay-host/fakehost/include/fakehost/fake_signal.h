// A signal service under the test's control.
//
// Every SendRequest is recorded (bytes copied, servant, function, flags) and stays
// pending, holding its callback, until someone answers it: the test, from any thread
// and in any order, or an auto-responder the test installed. Each request is answered
// at most once; whatever is still pending when the fake is destroyed is answered then
// with kLostReply, so no plug-in callback is ever lost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakehost/event_journal.h"
#include "host/signal.h"

namespace fakehost {

class FakeSignal : public zelksignal::ISignal {
 public:
  struct Request {
    size_t index = 0;  // 0-based, in the order SendRequest was called
    std::vector<char> data;
    std::string servant;
    std::string function;
    int32_t flags = 0;
  };

  // What a callback receives: the bytes, or an error (reply usable only when both 0).
  struct Reply {
    std::vector<char> data;
    int32_t error_type = 0;
    int32_t error_code = 0;

    static Reply Bytes(std::vector<char> data) { return Reply{std::move(data), 0, 0}; }
    static Reply Error(int32_t error_type, int32_t error_code) { return Reply{{}, error_type, error_code}; }
  };

  // The answer given to requests still pending at destruction.
  static Reply LostReply() { return Reply::Error(-1, -1); }

  // Decides the answer to one request; nullopt holds it for the test to answer later.
  using Responder = std::function<std::optional<Reply>(const Request&)>;
  enum class Delivery {
    kResponderThread,  // answered on the fake's own responder thread, in send order
    kInline,           // answered inside SendRequest, before it returns
  };

  explicit FakeSignal(EventJournal* journal = nullptr) : journal_(journal) {}
  // Stops the responder thread, then answers every pending request with LostReply().
  ~FakeSignal() override;
  FakeSignal(const FakeSignal&) = delete;
  FakeSignal& operator=(const FakeSignal&) = delete;

  // Records the request (and "SendRequest <function>"); returns true.
  bool SendRequest(const char* data, uint32_t size, const char* servant, const char* function,
                   zelksignal::ResponseCallback callback, int32_t flags) override;

  size_t RequestCount() const;
  std::vector<Request> Requests() const;
  // Throws std::out_of_range for an index not sent yet.
  Request RequestAt(size_t index) const;
  // Waits until at least `count` requests have been sent; false on timeout.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;

  // Runs request `index`'s callback on the calling thread (after "Reply <function>").
  // False, and nothing runs, when there is no such request or it was answered already.
  bool Answer(size_t index, const Reply& reply);
  // Against the signal service's contract, for tests of what the plug-in makes of it:
  // runs request `index`'s callback twice on the calling thread, with `first`, then
  // `second` (each after "Reply <function>"). False as Answer is.
  bool AnswerTwice(size_t index, const Reply& first, const Reply& second);
  // Answers every pending request, in send order; returns how many were answered.
  size_t AnswerAllPending(const Reply& reply);
  size_t PendingCount() const;
  std::vector<size_t> PendingIndexes() const;

  // Applies to requests sent from now on. An empty responder switches it off.
  void SetResponder(Responder responder, Delivery delivery = Delivery::kResponderThread);

 private:
  struct AutoAnswer {
    size_t index;
    Responder responder;
  };
  void ResponderLoop();
  // Runs request `index`'s callback once for each of `replies`.
  bool Deliver(size_t index, std::initializer_list<const Reply*> replies);

  EventJournal* journal_;
  mutable std::mutex mutex_;
  mutable std::condition_variable sent_;
  std::vector<Request> requests_;
  std::map<size_t, zelksignal::ResponseCallback> pending_;
  Responder responder_;
  Delivery delivery_ = Delivery::kResponderThread;

  std::condition_variable auto_ready_;
  std::deque<AutoAnswer> auto_queue_;
  bool stopping_ = false;
  std::thread responder_thread_;  // started with the first threaded auto answer
};

}  // namespace fakehost
