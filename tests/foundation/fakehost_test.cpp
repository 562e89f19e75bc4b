// The fakes keep the host contracts the plug-in's tests rely on.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "fakehost/fake_host.h"
#include "port/port.h"

namespace {

using namespace std::chrono_literals;
using fakehost::FakeSignal;

// What a callback made by Record has seen. The count adds up over replies, while the other fields
// hold the latest reply. Zero error fields also describe an object that was never called, so calls
// has to be checked along with them.
struct ReplySeen {
  int calls = 0;
  std::string bytes;
  int32_t error_type = 0;
  int32_t error_code = 0;
};

// The callback keeps a reference, so seen must outlive the fake, which may still call it from its
// destructor. One object may serve several requests.
zelksignal::ResponseCallback Record(ReplySeen& seen) {
  return [&seen](const zelksignal::ResponseContext& c) {
    ++seen.calls;
    // A null pointer is swapped for an empty string, because assign needs a readable source. This
    // relies on reply_size being 0 in that case. Passing the size keeps zero bytes inside a reply.
    seen.bytes.assign(c.reply_data != nullptr ? c.reply_data : "", c.reply_size);
    seen.error_type = c.error_type;
    seen.error_code = c.error_code;
  };
}

TEST(FakeSignal, RecordsACopyOfEachRequest) {
  fakehost::EventJournal journal;
  FakeSignal signal(&journal);
  // The zero byte in the middle shows that the packet's length comes from the size argument, not
  // from a terminator.
  std::vector<char> packet = {'\x10', '\0', '\x7f'};
  ReplySeen seen;
  EXPECT_TRUE(signal.SendRequest(packet.data(), 3, "liveui", "getLivingInfo", Record(seen), 3));
  // Changes the sender's buffer after the call. The recorded request must still begin with 0x10,
  // which it would not if the fake had kept the pointer.
  packet[0] = 'X';

  ASSERT_EQ(signal.RequestCount(), 1u);
  const FakeSignal::Request r = signal.RequestAt(0);
  EXPECT_EQ(r.index, 0u);
  EXPECT_EQ(r.data, (std::vector<char>{'\x10', '\0', '\x7f'}));
  EXPECT_EQ(r.servant, "liveui");
  EXPECT_EQ(r.function, "getLivingInfo");
  EXPECT_EQ(r.flags, 3);
  EXPECT_EQ(seen.calls, 0);  // held until answered
  EXPECT_EQ(signal.PendingCount(), 1u);
  EXPECT_EQ(journal.Events(), std::vector<std::string>{"SendRequest getLivingInfo"});
  EXPECT_THROW(signal.RequestAt(1), std::out_of_range);
}

// Requests are addressed by their index in sending order, starting at 0. The second is answered
// first, with an error, to show that neither the order nor the outcome of one affects the other.
TEST(FakeSignal, AnswersInAnyOrderAtMostOnce) {
  fakehost::EventJournal journal;
  FakeSignal signal(&journal);
  ReplySeen first, second;
  signal.SendRequest("a", 1, "zelkVideoUI", "getHighlightReplay", Record(first), 3);
  signal.SendRequest("b", 1, "zelkVideoUI", "getLiveBarrageThermodynamic", Record(second), 3);

  EXPECT_TRUE(signal.Answer(1, FakeSignal::Reply::Error(2, 404)));
  EXPECT_EQ(signal.PendingIndexes(), std::vector<size_t>{0});
  EXPECT_TRUE(signal.Answer(0, FakeSignal::Reply::Bytes({'o', 'k'})));
  // Index 0 is already answered and index 7 was never sent. Both are refused by the return value,
  // without an exception and without running a callback: first.bytes remains "ok".
  EXPECT_FALSE(signal.Answer(0, FakeSignal::Reply::Bytes({'x'})));
  EXPECT_FALSE(signal.Answer(7, FakeSignal::Reply::Bytes({'x'})));

  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(first.bytes, "ok");
  EXPECT_EQ(first.error_type, 0);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(second.bytes, "");
  EXPECT_EQ(second.error_type, 2);
  EXPECT_EQ(second.error_code, 404);
  // Replies are journaled in the order of answering, so index 1 comes before index 0. The two
  // refused answers leave no event.
  EXPECT_EQ(journal.Events(),
            (std::vector<std::string>{"SendRequest getHighlightReplay", "SendRequest getLiveBarrageThermodynamic",
                                      "Reply getLiveBarrageThermodynamic", "Reply getHighlightReplay"}));
}

TEST(FakeSignal, PendingRequestsAreAnsweredWhenTheFakeGoes) {
  // These stand outside the fake's scope because its destructor writes to them through the
  // callbacks.
  ReplySeen a, b, c;
  {
    FakeSignal signal;
    signal.SendRequest("1", 1, "s", "f", Record(a), 3);
    signal.SendRequest("2", 1, "s", "f", Record(b), 3);
    signal.SendRequest("3", 1, "s", "f", Record(c), 3);
    signal.Answer(1, FakeSignal::Reply::Bytes({'y'}));
    // Request 1 has its answer already, so just 0 and 2 are left and the result is 2. The later
    // check of b.bytes shows that its "y" was not overwritten by this error.
    EXPECT_EQ(signal.AnswerAllPending(FakeSignal::Reply::Error(5, 6)) , 2u);
    // Sent after the sweep, so it is still pending when the scope ends. It shares c with the third
    // request, whose error 5 is then replaced by the LostReply values.
    signal.SendRequest("4", 1, "s", "f", Record(c), 3);
  }
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.error_type, 5);
  EXPECT_EQ(b.calls, 1);
  EXPECT_EQ(b.bytes, "y");
  EXPECT_EQ(c.calls, 2);  // once by AnswerAllPending, once at destruction
  EXPECT_EQ(c.error_type, FakeSignal::LostReply().error_type);
  EXPECT_EQ(c.error_code, FakeSignal::LostReply().error_code);
}

TEST(FakeSignal, InlineResponderAnswersBeforeSendReturnsOrHolds) {
  FakeSignal signal;
  signal.SetResponder(
      [](const FakeSignal::Request& r) -> std::optional<FakeSignal::Reply> {
        // An empty optional leaves the request pending, as if no responder were set. A later
        // Answer could still complete it.
        if (r.function == "hold") return std::nullopt;
        // Reversing the data proves that the reply was built from this request: "abc" must come
        // back as "cba".
        return FakeSignal::Reply::Bytes(std::vector<char>(r.data.rbegin(), r.data.rend()));
      },
      FakeSignal::Delivery::kInline);
  ReplySeen answered, held;
  signal.SendRequest("abc", 3, "s", "echo", Record(answered), 3);
  // Checked without any wait, because inline delivery runs the callback before SendRequest
  // returns.
  EXPECT_EQ(answered.calls, 1);
  EXPECT_EQ(answered.bytes, "cba");
  signal.SendRequest("abc", 3, "s", "hold", Record(held), 3);
  EXPECT_EQ(held.calls, 0);
  EXPECT_EQ(signal.PendingIndexes(), std::vector<size_t>{1});
}

TEST(FakeSignal, EmptyPacketAndNullNames) {
  FakeSignal signal;
  // Null names are recorded as empty strings, and a null packet of size 0 as empty data. The
  // request still counts as pending, so Answer returns true for it.
  signal.SendRequest(nullptr, 0, nullptr, nullptr, {}, 3);
  const FakeSignal::Request r = signal.RequestAt(0);
  EXPECT_TRUE(r.data.empty());
  EXPECT_EQ(r.servant, "");
  EXPECT_EQ(r.function, "");
  EXPECT_TRUE(signal.Answer(0, FakeSignal::Reply::Bytes({})));  // empty callback: nothing to run
}

TEST(FakeLoginProxy, HandsOutCopiesAndChecksEachIsReleasedOnce) {
  fakehost::EventJournal journal;
  fakehost::FakeLoginProxy login(&journal);
  login.SetPresenterUid(99);
  EXPECT_EQ(login.GetPresenterUid(), 99u);
  // Without an identity the call yields null and does not add to CreatedCount, though the journal
  // does record it.
  EXPECT_EQ(login.CreateUserId(), nullptr);  // no identity yet
  EXPECT_EQ(login.CreatedCount(), 0u);

  Zelk::UserIdentity identity;
  identity.uid = 1234;
  identity.text6 = "guid";
  login.SetIdentity(identity);
  Zelk::UserIdentity* a = login.CreateUserId();
  Zelk::UserIdentity* b = login.CreateUserId();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Two calls give two distinct records, so the fake can tell by address which one is released.
  EXPECT_NE(a, b);
  EXPECT_EQ(a->uid, 1234);
  EXPECT_EQ(a->text6, "guid");
  EXPECT_EQ(login.Outstanding(), 2u);
  EXPECT_FALSE(login.AllReleasedOnce());

  login.ReleaseUserId(a);
  login.ReleaseUserId(b);
  EXPECT_TRUE(login.AllReleasedOnce());
  EXPECT_EQ(login.ReleasedCount(), 2u);

  // A record that was already released is treated like one the fake never made, hence the same
  // fault text as for the stranger below. Any such fault makes AllReleasedOnce false, even though
  // both real records did come back.
  login.ReleaseUserId(b);  // second release
  login.ReleaseUserId(nullptr);
  Zelk::UserIdentity stranger;
  login.ReleaseUserId(&stranger);
  EXPECT_FALSE(login.AllReleasedOnce());
  EXPECT_EQ(login.Faults(), (std::vector<std::string>{"ReleaseUserId of an unknown record",
                                                      "ReleaseUserId of null",
                                                      "ReleaseUserId of an unknown record"}));
  // Calls are journaled whatever their result: one create returned null and two gave records. The
  // five releases are two good ones and three faulty ones.
  EXPECT_EQ(journal.Count("CreateUserId"), 3u);
  EXPECT_EQ(journal.Count("ReleaseUserId"), 5u);

  login.SetIdentity(std::nullopt);
  EXPECT_EQ(login.CreateUserId(), nullptr);
}

// Keeps the latest message and answers it from within OnMessage, so the sender's callback has run
// by the time delivery returns. It always reports the message as handled.
class CountingHandler : public Zelk::IMessageHandler {
 public:
  bool OnMessage(int32_t id, const char* data, uint32_t length, Zelk::ReplyCallback callback) override {
    last_id = id;
    // Copies by length, so last_data stays usable after the sender's buffer is gone.
    last_data.assign(data, length);
    // 6 is the length of "answer" without its terminator. A delivery without a callback skips the
    // reply.
    if (callback) callback("answer", 6);
    return true;
  }
  int32_t last_id = 0;
  std::string last_data;
};

TEST(FakeNotifyMgr, RecordsSubscriptionsAndDeliversToTheSubscriber) {
  fakehost::EventJournal journal;
  fakehost::FakeNotifyMgr notify(&journal);
  CountingHandler handler;
  EXPECT_FALSE(notify.Deliver(37, "{}"));

  notify.RegisterHandler(37, &handler);
  notify.RegisterHandler(15047, &handler);
  std::string answer;
  // The lambda writes to a local by reference and answer is read right after, which works because
  // the handler replies during Deliver.
  EXPECT_TRUE(notify.Deliver(37, "{\"a\":1}", [&](const char* t, uint32_t n) { answer.assign(t, n); }));
  EXPECT_EQ(handler.last_id, 37);
  EXPECT_EQ(handler.last_data, "{\"a\":1}");
  EXPECT_EQ(answer, "answer");

  // Removes the pair for id 37 alone. The same handler stays subscribed to 15047, and a delivery
  // to 37 is refused again.
  notify.UnregisterHandler(37, &handler);
  EXPECT_EQ(notify.HandlerFor(37), nullptr);
  EXPECT_EQ(notify.HandlerFor(15047), &handler);
  EXPECT_FALSE(notify.Deliver(37, "{}"));

  // This is a history, not the current state: it still holds both registrations after one was
  // undone. HandlerFor gives the current state.
  const auto registered = notify.Registrations();
  ASSERT_EQ(registered.size(), 2u);
  EXPECT_EQ(registered[1].id, 15047);
  EXPECT_EQ(registered[1].handler, &handler);
  ASSERT_EQ(notify.Unregistrations().size(), 1u);
  EXPECT_EQ(journal.Events(), (std::vector<std::string>{"RegisterHandler 37", "RegisterHandler 15047",
                                                        "UnregisterHandler 37"}));
}

TEST(FakeNotifyMgr, NotifyCopiesTheText) {
  fakehost::FakeNotifyMgr notify;
  std::string text = "{\"data\":1}";
  notify.Notify(15045, text.data(), static_cast<uint32_t>(text.size()), {});
  text[0] = 'X';
  // Null text with length 0 is recorded as an empty string. The fake notes that a callback was
  // given, in contrast to the empty one above.
  notify.Notify(15046, nullptr, 0, [](const char*, uint32_t) {});
  const auto seen = notify.Notifications();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].id, 15045);
  EXPECT_EQ(seen[0].text, "{\"data\":1}");
  EXPECT_FALSE(seen[0].has_callback);
  EXPECT_EQ(seen[1].text, "");
  EXPECT_TRUE(seen[1].has_callback);
  // Two notifications are already there, so a zero timeout suffices. The third never comes, and
  // the wait must end with false after 10 ms.
  EXPECT_TRUE(notify.WaitForNotifications(2, 0ms));
  EXPECT_FALSE(notify.WaitForNotifications(3, 10ms));
}

TEST(FakeHost, ComponentsArePresentAbsentOrOfAnotherType) {
  fakehost::Environment env;
  // Each cast is compared with the address of the environment's own member, so a component of the
  // right type but from elsewhere would fail.
  EXPECT_EQ(dynamic_cast<Zelk::INotifyMgr*>(env.host.GetComponent("iid_notifymgr")), &env.notify_mgr);
  EXPECT_EQ(dynamic_cast<Zelk::IZelkLogger*>(env.host.GetComponent("iid_zelklog")), &env.logger);
  auto* core = dynamic_cast<Zelk::ILiveCore*>(env.host.GetComponent("iid_livecore"));
  ASSERT_EQ(core, &env.live_core);
  EXPECT_EQ(core->GetSignal(), &env.signal);
  EXPECT_EQ(core->GetLoginProxy(), &env.login_proxy);
  EXPECT_EQ(env.host.GetComponent("iid_other"), nullptr);
  EXPECT_EQ(env.host.GetComponent(nullptr), nullptr);

  fakehost::ForeignComponent foreign;
  env.host.SetComponent(fakehost::kLoggerId, &foreign);
  // The id is present here but its component has an unrelated type, so the cast gives null.
  // Callers therefore need to check the cast's result and not just the lookup.
  EXPECT_EQ(dynamic_cast<Zelk::IZelkLogger*>(env.host.GetComponent("iid_zelklog")), nullptr);
  env.host.SetComponent(fakehost::kNotifyMgrId, nullptr);
  EXPECT_EQ(env.host.GetComponent("iid_notifymgr"), nullptr);
  // Takes effect through the core pointer fetched earlier, without a new lookup.
  env.live_core.SetSignal(nullptr);
  EXPECT_EQ(core->GetSignal(), nullptr);

  // Failed lookups are listed too, and a null id appears as "(null)". Calls on core itself add
  // nothing.
  EXPECT_EQ(env.host.Lookups(), (std::vector<std::string>{"iid_notifymgr", "iid_zelklog", "iid_livecore",
                                                          "iid_other", "(null)", "iid_zelklog",
                                                          "iid_notifymgr"}));
}

TEST(FakeLogger, RendersLongLinesAndFeedsTheSinkInOrder) {
  fakehost::EventJournal journal;
  fakehost::FakeLogger logger(&journal);
  std::vector<std::string> sunk;
  logger.SetSink([&](const fakehost::LogLine& l) { sunk.push_back(l.text); });

  // Long enough to outgrow a small fixed formatting buffer; the sink must still get the text in
  // full, with the "|5" after it.
  const std::string long_text(20000, 'z');
  // "%s" takes the platform's form of a text, as the plug-in passes it.
  const std::wstring long_wide(long_text.begin(), long_text.end());
  const auto long_arg = port::WideToLogText(long_wide.c_str());
  logger.Log(20000, "f.cpp", 1, "F", L"%s|%d", port::LogText(long_arg), 5);
  logger.Log(40000, "f.cpp", 2, "F", L"second %ls", L"wide");
  // An empty sink ends the forwarding but not the logging: "third" is missing from sunk, yet
  // CountText finds it.
  logger.SetSink({});
  logger.Log(20000, "f.cpp", 3, "F", L"third");

  ASSERT_EQ(sunk.size(), 2u);
  EXPECT_EQ(sunk[0], long_text + "|5");
  EXPECT_EQ(sunk[1], "second wide");
  EXPECT_EQ(logger.CountText("third"), 1u);
  EXPECT_EQ(logger.LinesContaining("wide").size(), 1u);
  // LinesWithText compares the whole line, so "second" does not match "second wide".
  // LinesContaining above accepts a part.
  EXPECT_EQ(logger.LinesWithText("second").size(), 0u);
  EXPECT_TRUE(logger.WaitForText("third", 0ms));
  // Indexes start at 0 and the long line came first, so this event is at 1.
  EXPECT_EQ(journal.IndexOf("Log second wide"), 1u);
}

// A line the host's formatting cannot produce is kept, marked, instead of looping or
// failing: here one beyond a million wide characters, which no platform renders.
TEST(FakeLogger, UnrenderableLineIsKeptAsItsFormat) {
  fakehost::FakeLogger logger;
  // 2^20 is 1048576 characters, and the rest of the format makes the line longer still.
  const std::wstring huge(size_t{1} << 20, L'h');
  const auto huge_arg = port::WideToLogText(huge.c_str());
  logger.Log(20000, "f.cpp", 1, "F", L"huge %s", port::LogText(huge_arg));
  ASSERT_EQ(logger.Lines().size(), 1u);
  // The format is kept with its "%s" unexpanded, so the line can still be traced to its log call.
  EXPECT_EQ(logger.Lines()[0].text, "<unrenderable: huge %s>");
}

// Where "%s" reads a narrow text (POSIX), bytes that are not UTF-8 cannot be rendered by
// the host's conversion either.
TEST(FakeLogger, NarrowTextThatIsNotUtf8IsUnrenderable) {
  // The argument type tells which form "%s" reads. Where it is not a narrow string, the bytes
  // below would be taken as wide units, so the test is skipped before the call.
  if (!std::is_same_v<port::LogTextArg, const char*>) {
    GTEST_SKIP() << "the Microsoft runtime's wide \"%s\" reads UTF-16 units, which have no undecodable bytes";
  }
  fakehost::FakeLogger logger;
  logger.Log(20000, "f.cpp", 1, "F", L"bad %s", "\xFF\xFE");
  ASSERT_EQ(logger.Lines().size(), 1u);
  EXPECT_EQ(logger.Lines()[0].text, "<unrenderable: bad %s>");
}

}  // namespace
