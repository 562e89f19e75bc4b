// The simulated back-end: what it decodes from request packets, how it encodes replies,
// and that every request is answered exactly once, after its latency, on threads of its
// own, also when it is stopped with answers still waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "protocol/anchor_trans_record_messages.h"
#include "protocol/living_info_messages.h"
#include "protocol/service_call.h"
#include "protocol/video_messages.h"
#include "sim/scenario.h"
#include "sim/scenario_error.h"
#include "sim/scenario_responder.h"
#include "sim/service_catalog.h"
#include "sim/simulated_backend.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Only the uid, text1 and presenterUid are set. The other members keep their declared defaults,
// which the decoding test relies on when it looks for a field nobody filled.
std::vector<char> LivingInfoRequest(int64_t uid) {
  ZELK::GetLivingInfoReq request;
  request.userId.uid = uid;
  request.userId.text1 = "guid";
  request.presenterUid = uid;
  std::vector<char> packet;
  EncodeTupRequest(request, packet, "liveui", "getLivingInfo");
  return packet;
}

TEST(ServiceCatalog, DecodesRequestPacketsIntoTheirFields) {
  const std::vector<char> packet = LivingInfoRequest(1000);
  const sim::DecodedRequest decoded = sim::DecodeRequestPacket(packet.data(), packet.size());
  EXPECT_EQ(decoded.error, "");
  EXPECT_EQ(decoded.servant, "liveui");
  EXPECT_EQ(decoded.function, "getLivingInfo");
  EXPECT_EQ(decoded.fields["presenterUid"], 1000);
  EXPECT_EQ(decoded.fields["userId"]["uid"], 1000);
  EXPECT_EQ(decoded.fields["userId"]["text1"], "guid");
  // LivingInfoRequest leaves field7 alone, so this shows that an unset member still appears among
  // the decoded fields, with its default.
  EXPECT_EQ(decoded.fields["field7"], 0);

  ZELKVIDEO::LiveBarrageThermodynamicReq heat;
  heat.head.label = "";  // what the plug-in sends
  heat.uid = 7;
  heat.startTime = 985;
  heat.endTime = 2015;
  heat.interval = 30;
  std::vector<char> heat_packet;
  EncodeTupRequest(heat, heat_packet, "zelkVideoUI", "getLiveBarrageThermodynamic");
  const sim::DecodedRequest h = sim::DecodeRequestPacket(heat_packet.data(), heat_packet.size());
  EXPECT_EQ(h.error, "");
  // Comparing the whole tree makes a missing or an extra field fail too. The members of head.user
  // were not set above, yet each has to be present.
  EXPECT_EQ(h.fields, json::parse(R"({"endTime":2015,"head":{"label":"","user":{"number":0,"text1":"","text2":"",
      "text3":"","text4":"","uid":0}},"interval":30,"startTime":985,"uid":7})"));
}

TEST(ServiceCatalog, UndecodableRequestsReportWhy) {
  // Three bytes cannot even hold the four-byte length at the start of a packet.
  const std::vector<char> shortest = {0, 0, 0};
  EXPECT_EQ(sim::DecodeRequestPacket(shortest.data(), shortest.size()).error, "packet length too short");

  std::vector<char> packet;
  ZELK::GetLivingInfoReq request;
  // The servant is one the catalogue knows and the body is valid, so the function name alone makes
  // this packet undecodable.
  EncodeTupRequest(request, packet, "liveui", "getSomethingElse");
  EXPECT_EQ(sim::DecodeRequestPacket(packet.data(), packet.size()).error, "unknown function \"getSomethingElse\"");

  // The right function name with another request type under "tReq".
  std::vector<char> wrong;
  EncodeTupRequest(request, wrong, "zelkVideoUI", "getHighlightReplay");
  EXPECT_EQ(sim::DecodeRequestPacket(wrong.data(), wrong.size()).error,
            "UniAttribute type match fail,key:tReq,type:zelkproto.ZELKVIDEO.HighlightReplayReq,"
            "may be:ZELK.GetLivingInfoReq");
}

TEST(ServiceCatalog, RepliesDecodeTheWayThePluginDecodesThem) {
  const sim::ServiceFunction* f = sim::FindServiceFunction("getHighlightReplay");
  // The pointer is dereferenced below, so a failed lookup has to end the test here. An unknown
  // name gives null, as the last check of this group shows.
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->servant, "zelkVideoUI");
  EXPECT_EQ(sim::FindServiceFunction("getNothing"), nullptr);

  const json reply = json::parse(R"({"head":{"code":3,"msg":"busy"},"anchorNick":"主播","liveId":-1,
      "items":[{"eventTime":"now-1h","duration":"95","type":1}]})");
  // The return code -4 travels beside the reply body and is independent of head.code, which is 3.
  // The context sets "now" to 5000, so "now-1h" is encoded as 5000 - 3600 = 1400. The last
  // argument is the prefix for the JSON pointer of an error.
  const std::vector<char> packet = sim::EncodeReplyPacket(*f, reply, -4, sim::ValueContext{5000}, "/reply");
  ZELKVIDEO::HighlightReplayRsp rsp;
  EXPECT_EQ(DecodeTupResponse(rsp, packet.data(), packet.size()), -4);
  EXPECT_EQ(rsp.head.code, 3);
  EXPECT_EQ(rsp.head.msg, "busy");
  EXPECT_EQ(rsp.anchorNick, "主播");
  EXPECT_EQ(rsp.liveId, -1);
  ASSERT_EQ(rsp.items.size(), 1u);
  EXPECT_EQ(rsp.items[0].eventTime, 5000 - 3600);
  EXPECT_EQ(rsp.items[0].duration, "95");

  int32_t code = 0;
  // The same bytes go back to JSON here. The return code comes out through the pointer, and
  // eventTime returns as the computed number 1400, not as the expression it was written with.
  const json back = sim::DecodeReplyPacket(*f, packet.data(), packet.size(), &code);
  EXPECT_EQ(code, -4);
  EXPECT_EQ(back["items"][0]["eventTime"], 1400);
  EXPECT_EQ(back["head"]["head"]["label"], "default");  // absent on the wire: the declared default

  try {
    // Item 0 is valid and item 1 has a number where text belongs. The error must therefore point
    // at index 1, with the caller's prefix in front of the path inside the reply.
    sim::EncodeReplyPacket(*f, json::parse(R"({"items":[{"eventTime":1},{"title":2}]})"), 0, {}, "/services/x/reply");
    ADD_FAILURE() << "accepted a number as a title";
  } catch (const sim::ScenarioError& e) {
    EXPECT_EQ(e.pointer(), "/services/x/reply/items/1/title");
  }
}

// Answers per function as a test says, and remembers what it was asked.
class TableResponder : public sim::Responder {
 public:
  // Several senders can be at work at once, so the list of names is extended under the lock. A
  // function without a table entry gets a default Answer; the test with the raising handler
  // depends on that.
  sim::Answer Respond(const sim::RecordedRequest& request) override {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_.push_back(request.function);
    const auto it = answers_.find(request.function);
    return it != answers_.end() ? it->second : sim::Answer{};
  }
  // This takes no lock, so the table has to be complete before the first request is sent. The
  // tests fill it before they construct the backend.
  void Set(const std::string& function, sim::Answer answer) { answers_[function] = std::move(answer); }

 private:
  std::mutex mutex_;
  std::vector<std::string> asked_;
  std::map<std::string, sim::Answer> answers_;
};

class CountingObserver : public sim::BackendObserver {
 public:
  void OnRequest(const sim::RecordedRequest&) override { requests.fetch_add(1); }
  // An answer whose handler threw counts in both totals: two requests of which one raises give
  // answered 2 and handlers_raised 1.
  void OnAnswered(const sim::RecordedRequest&, const sim::Answer&, bool raised) override {
    answered.fetch_add(1);
    if (raised) handlers_raised.fetch_add(1);
  }
  // The counters are atomic because the callbacks may come from several threads while the test
  // thread reads them.
  std::atomic<int> requests{0};
  std::atomic<int> answered{0};
  std::atomic<int> handlers_raised{0};
};

// One reply handler's view: how often it ran, on which thread, with what.
struct Seen {
  // Guards all the maps below. A test that reads them directly has to hold it, and must not hold
  // it while a handler may run on its own thread.
  std::mutex mutex;
  std::condition_variable changed;
  std::map<int, int> calls;                 // request number -> times called
  std::map<int, std::thread::id> threads;
  std::map<int, std::chrono::steady_clock::time_point> when;
  std::map<int, zelksignal::ResponseContext> contexts;
  std::map<int, std::vector<char>> bytes;

  // The returned callback keeps a pointer to this object, so the Seen must stay alive until the
  // last of its handlers has run.
  zelksignal::ResponseCallback Handler(int n) {
    return [this, n](const zelksignal::ResponseContext& c) {
      std::lock_guard<std::mutex> lock(mutex);
      // A missing entry starts at 0, so the first call makes it 1 and a second answer to the same
      // request would show as 2.
      ++calls[n];
      threads[n] = std::this_thread::get_id();
      when[n] = std::chrono::steady_clock::now();
      // The copy holds the reply pointer, not the bytes behind it, so later code may compare that
      // pointer with null but should read the content from bytes.
      contexts[n] = c;
      // The bytes are copied while the callback runs. An answer without a reply, such as a
      // transport error, leaves no entry in the map.
      if (c.reply_data != nullptr) bytes[n].assign(c.reply_data, c.reply_data + c.reply_size);
      changed.notify_all();
    };
  }
  // Counts distinct request numbers, not calls: a request answered twice still adds one. Callers
  // check the values in calls to rule out duplicates. False means the timeout passed first.
  bool WaitCalls(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return calls.size() >= n; });
  }
};

sim::Answer Reply(std::vector<char> bytes, std::chrono::milliseconds latency) {
  sim::Answer a;
  // The bytes sit behind a shared pointer to const, so the copies TableResponder hands out all
  // refer to one buffer.
  a.reply = std::make_shared<const std::vector<char>>(std::move(bytes));
  a.latency = latency;
  a.label = "reply";
  return a;
}

TEST(SimulatedBackend, AnswersOnItsOwnThreadsAfterTheLatencyInDueOrder) {
  TableResponder responder;
  // The latencies run against the order of sending: slow goes first but is due after 150 ms, fast
  // after 10 ms and broken after 30 ms. The expected order of answers is therefore 2, 3, 1.
  responder.Set("slow", Reply({'s'}, 150ms));
  responder.Set("fast", Reply({'f'}, 10ms));
  sim::Answer error;
  error.kind = sim::Answer::Kind::kTransportError;
  error.error_type = 3;
  error.error_code = 504;
  error.latency = 30ms;
  responder.Set("broken", error);
  CountingObserver observer;
  sim::SimulatedBackend backend(responder, &observer);
  Seen seen;

  const std::vector<char> packet = LivingInfoRequest(1);
  // Taken before the first send, so the time measured for request 1 includes its whole latency and
  // the lower bound of 150 ms holds however slow the machine is.
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_TRUE(backend.SendRequest(packet.data(), static_cast<uint32_t>(packet.size()), "liveui", "slow",
                                  seen.Handler(1), 3));
  EXPECT_TRUE(backend.SendRequest(packet.data(), static_cast<uint32_t>(packet.size()), "liveui", "fast",
                                  seen.Handler(2), 3));
  // A null packet of size 0 is accepted. The answer is chosen by the function argument, so it does
  // not matter that nothing can be decoded.
  EXPECT_TRUE(backend.SendRequest(nullptr, 0, "zelkVideoUI", "broken", seen.Handler(3), 3));
  // No waiting is needed for this count: a request is received by the time SendRequest returns.
  EXPECT_EQ(backend.Received(), 3u);
  EXPECT_TRUE(backend.WaitIdle(5s));
  ASSERT_TRUE(seen.WaitCalls(3, 1s));

  std::lock_guard<std::mutex> lock(seen.mutex);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(seen.calls[n], 1) << n;
    EXPECT_NE(seen.threads[n], std::this_thread::get_id()) << n;
  }
  EXPECT_LT(seen.when[2], seen.when[3]);
  EXPECT_LT(seen.when[3], seen.when[1]);
  EXPECT_GE(seen.when[1] - sent, 150ms);
  EXPECT_EQ(seen.bytes[1], std::vector<char>{'s'});
  EXPECT_EQ(seen.contexts[3].error_type, 3);
  EXPECT_EQ(seen.contexts[3].error_code, 504);
  EXPECT_EQ(seen.contexts[3].reply_data, nullptr);
  EXPECT_EQ(backend.Outstanding(), 0u);
  EXPECT_EQ(observer.requests.load(), 3);
  EXPECT_EQ(observer.answered.load(), 3);

  const std::vector<sim::RecordedRequest> recorded = backend.Requests();
  // Ends the test before the indexing below could run past the end. The records are in order of
  // sending, not of answering.
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].function, "slow");
  EXPECT_EQ(recorded[0].flags, 3);
  EXPECT_EQ(recorded[0].packet, packet);
  EXPECT_EQ(recorded[0].fields["presenterUid"], 1);  // decoded by the packet's own function name
  // The empty packet is recorded with its decoding error, although it was answered like the
  // others.
  EXPECT_EQ(recorded[2].decode_error, "packet length too short");
}

TEST(SimulatedBackend, StopAnswersWhatIsStillWaitingAndLaterRequestsInline) {
  TableResponder responder;
  // With a latency of an hour, only Stop can bring these answers within the life of the test.
  responder.Set("never", Reply({'x'}, std::chrono::hours(1)));
  sim::SimulatedBackend backend(responder, nullptr);
  Seen seen;
  for (int n = 1; n <= 5; ++n) backend.SendRequest(nullptr, 0, "s", "never", seen.Handler(n), 3);
  EXPECT_FALSE(backend.WaitIdle(50ms));
  EXPECT_EQ(backend.Outstanding(), 5u);

  const auto stop_started = std::chrono::steady_clock::now();
  backend.Stop();
  // The bound is generous for a busy machine but far below the hour of latency, so it proves that
  // Stop does not wait for the due times.
  EXPECT_LT(std::chrono::steady_clock::now() - stop_started, 5s);
  EXPECT_EQ(backend.Outstanding(), 0u);

  // After Stop the handler runs inside this call, on this thread. The request has to come before
  // the lock on the next line, because the handler takes the same mutex and would otherwise
  // deadlock.
  backend.SendRequest(nullptr, 0, "s", "never", seen.Handler(6), 3);
  std::lock_guard<std::mutex> lock(seen.mutex);
  // Five requests answered by Stop and one answered inline. The loop below then checks that none
  // was answered twice.
  ASSERT_EQ(seen.calls.size(), 6u);
  for (const auto& [n, times] : seen.calls) EXPECT_EQ(times, 1) << n;
  EXPECT_EQ(seen.threads[6], std::this_thread::get_id());
  EXPECT_EQ(backend.Answered(), 6u);
}

TEST(SimulatedBackend, ManySendersEachRequestAnsweredExactlyOnce) {
  TableResponder responder;
  responder.Set("f", Reply({'1', '2'}, 1ms));
  CountingObserver observer;
  sim::SimulatedBackend backend(responder, &observer);
  std::mutex mutex;
  std::map<int, int> calls;
  std::vector<std::thread> senders;
  constexpr int kSenders = 8;
  constexpr int kEach = 250;
  for (int t = 0; t < kSenders; ++t) {
    // The sender number is captured by value because the loop goes on changing t. The rest is
    // captured by reference, which holds because the threads are joined before those variables go
    // away.
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Gives each request its own number from 0 to 1999: sender 2 with i = 3 has 2 * 250 + 3 =
        // 503.
        const int n = t * kEach + i;
        backend.SendRequest("ab", 2, "s", "f",
                            [&, n](const zelksignal::ResponseContext& c) {
                              EXPECT_EQ(c.reply_size, 2u);
                              std::lock_guard<std::mutex> lock(mutex);
                              ++calls[n];
                            },
                            3);
      }
    });
  }
  // The senders must finish first. Otherwise WaitIdle could return in a pause between two sends,
  // with requests still to come.
  for (std::thread& s : senders) s.join();
  ASSERT_TRUE(backend.WaitIdle(10s));
  std::lock_guard<std::mutex> lock(mutex);
  // 2000 distinct numbers mean that no request was lost; the counts of 1 below mean that none was
  // answered twice.
  ASSERT_EQ(calls.size(), static_cast<size_t>(kSenders * kEach));
  for (const auto& [n, times] : calls) ASSERT_EQ(times, 1) << n;
  EXPECT_EQ(observer.answered.load(), kSenders * kEach);
}

TEST(SimulatedBackend, AHandlerThatRaisesIsCountedAndTheThreadGoesOn) {
  TableResponder responder;
  CountingObserver observer;
  sim::SimulatedBackend::Options options;
  // With a single thread, the second request can only be answered if that thread survives the
  // exception from the first handler.
  options.threads = 1;
  sim::SimulatedBackend backend(responder, &observer, options);
  Seen seen;
  backend.SendRequest(nullptr, 0, "s", "f", [](const zelksignal::ResponseContext&) { throw std::runtime_error("x"); },
                      3);
  backend.SendRequest(nullptr, 0, "s", "f", seen.Handler(2), 3);
  ASSERT_TRUE(backend.WaitIdle(5s));
  EXPECT_EQ(observer.handlers_raised.load(), 1);
  // Both requests count as answered, also the one whose handler threw.
  EXPECT_EQ(observer.answered.load(), 2);
  EXPECT_TRUE(seen.WaitCalls(1, 1s));
}

}  // namespace

namespace {

TEST(SimulatedBackend, InlineAnswersRunOnTheSendersThreadAtOnce) {
  TableResponder responder;
  // The hour of latency would keep the request outstanding if inline answering did not ignore it.
  responder.Set("f", Reply({'z'}, std::chrono::hours(1)));
  sim::SimulatedBackend::Options options;
  options.answer_inline = true;
  sim::SimulatedBackend backend(responder, nullptr, options);
  Seen seen;
  backend.SendRequest(nullptr, 0, "s", "f", seen.Handler(1), 3);
  // Checked without any wait, since the handler has to be done when SendRequest returns.
  EXPECT_EQ(backend.Outstanding(), 0u);
  std::lock_guard<std::mutex> lock(seen.mutex);
  EXPECT_EQ(seen.calls[1], 1);
  EXPECT_EQ(seen.threads[1], std::this_thread::get_id());
  EXPECT_EQ(seen.bytes[1], std::vector<char>{'z'});
}

}  // namespace


namespace {

TEST(ScenarioResponder, AnswersEachFunctionAsTheScenarioSays) {
  const sim::Scenario scenario = sim::ParseScenario(R"({"services":{
      "getLivingInfo":{"reply_hex":"DE AD","latency_ms":3},
      "getHighlightReplay":{"error_type":4,"error_code":5},
      "getAnchorTransRecordHls":{"ret_code":9}}})",
                                                    0);
  sim::ScenarioResponder responder(scenario);
  sim::RecordedRequest request;
  // The packet of the request stays empty; setting the function name is enough for the responder
  // to pick its answer.
  request.function = "getLivingInfo";
  const sim::Answer hex = responder.Respond(request);
  EXPECT_EQ(hex.label, "reply");  // exact bytes are a reply too
  EXPECT_EQ(hex.latency, std::chrono::milliseconds(3));
  ASSERT_TRUE(hex.reply);
  // The casts are needed because 0xDE and 0xAD do not fit a signed char, and a braced list refuses
  // a narrowing conversion.
  EXPECT_EQ(*hex.reply, (std::vector<char>{static_cast<char>(0xDE), static_cast<char>(0xAD)}));

  request.function = "getHighlightReplay";
  const sim::Answer error = responder.Respond(request);
  EXPECT_EQ(error.kind, sim::Answer::Kind::kTransportError);
  EXPECT_EQ(error.error_type, 4);
  EXPECT_EQ(error.error_code, 5);

  request.function = "getAnchorTransRecordHls";
  const sim::Answer reply = responder.Respond(request);
  EXPECT_EQ(reply.label, "reply");
  ZELKVIDEO::AnchorTransRecordHlsRsp rsp;
  // The scenario gives only a return code, yet the responder builds a full packet that decodes,
  // and the 9 comes back as its code.
  EXPECT_EQ(DecodeTupResponse(rsp, reply.reply->data(), reply.reply->size()), 9);

  // The scenario has no entry of this name. The responder still answers, with a transport error of
  // -1 and -1, so the sender is not left waiting.
  request.function = "getUnknown";
  const sim::Answer unknown = responder.Respond(request);
  EXPECT_EQ(unknown.kind, sim::Answer::Kind::kTransportError);
  EXPECT_EQ(unknown.error_type, -1);
  EXPECT_EQ(unknown.error_code, -1);
}

}  // namespace
