// The host's message entry, CReplayMgr::OnMessage, with fuzzer-chosen messages against an
// in-process host whose signal service answers every request at once with a
// fuzzer-chosen reply. The host keeps only what the checks need: the fake host's live
// core, login proxy and host object, a notification manager that checks each document, a
// logger that renders every line and keeps none.
//
// Input:
//   byte 0            bits 0-6: the number of reply plans R (0 to 4: modulo 5; an all-info
//                     task sends four requests); bit 7: the tasks still queued after the
//                     last message run after Release, once the host is gone (else before
//                     Release)
//   R reply plans     [mode][length][bytes]; request k gets plan k % R
//     mode % 4 == 0   transport error (error_type, error_code from the bytes, never both 0)
//     mode % 4 == 1   the bytes as the whole reply packet
//     mode % 4 == 2   a well-formed reply packet of the request's function whose "tRsp"
//                     body is the bytes; bit 2 of mode: the first byte is the return code
//     mode % 4 == 3   no reply bytes at all
//   with R == 0 every request gets a well-formed reply with an empty body.
//   then up to 8 messages [selector][flags][length][bytes]: the selector picks the id
//   (the served ones and some others, modulo their number: MessageIds), flags bit 0 an empty
//   callback, bit 1 a null data pointer, bit 2: the tasks queued so far run before this
//   message is sent; a length of 255 takes the rest of the input.
//
// The pool keeps the plug-in's tasks (PoolMode::kManual) and this thread runs them, in
// the order they were queued, where the input says: so a task may run before a later
// message, after all of them, or after Release, when the host is gone. The signal service
// answers inside SendRequest, so a task never waits for anything: an input ends when its
// own tasks have run, on this one thread, and leaks show up at the input that made them.
// Each input has a fresh plug-in and host.
// Only the JSON library's exceptions may leave OnMessage; a reply callback runs at most
// once per message, never after Release, and gets JSON; every notification is JSON;
// every identity record goes back to the host. Anything else aborts.
#include <locale.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <sanitizer/asan_interface.h>

#include "catalogue.h"
#include "fakehost/fake_host.h"
#include "fuzz_check.h"
#include "plugin-replay.h"
#include "protocol/messages.h"
#include "reply_packets.h"
#include "zelkutil/testing.h"

namespace {

namespace catalogue = replay::catalogue;

// The ids the selector picks from: the served messages in the catalogue's order, then 0,
// the ids next to a served one that no row serves (the likeliest slip of a table that
// matches ids), the notifications' ids, and the far edges of an id.
constexpr int32_t kEdgeIds[] = {-1, 65535, 2147483647};

constexpr bool Listed(const int32_t* ids, size_t count, int32_t id) {
  for (size_t i = 0; i < count; ++i) {
    if (ids[i] == id) return true;
  }
  return false;
}

constexpr bool IsNotification(int32_t id) {
  for (const catalogue::HostMessage& message : catalogue::kHostMessages) {
    if (message.answer == catalogue::Answer::kNotification && message.notification == id) return true;
  }
  return false;
}

// Every id once, in the order above; `count` of `ids` are used.
struct IdList {
  std::array<int32_t, 3 * std::size(catalogue::kHostMessages) + 1 + std::size(kEdgeIds)> ids{};
  size_t count = 0;
  constexpr void Add(int32_t id) {
    if (!Listed(ids.data(), count, id)) ids[count++] = id;
  }
};

constexpr IdList MessageIds() {
  IdList list;
  for (const catalogue::HostMessage& message : catalogue::kHostMessages) list.Add(message.id);
  list.Add(0);
  for (const catalogue::HostMessage& message : catalogue::kHostMessages) {
    for (const int64_t next : {int64_t{message.id} - 1, int64_t{message.id} + 1}) {
      if (catalogue::FindHostMessage(next) == nullptr && !IsNotification(static_cast<int32_t>(next))) {
        list.Add(static_cast<int32_t>(next));
      }
    }
  }
  for (const catalogue::HostMessage& message : catalogue::kHostMessages) {
    if (message.answer == catalogue::Answer::kNotification) list.Add(message.notification);
  }
  for (const int32_t edge : kEdgeIds) list.Add(edge);
  return list;
}
constexpr IdList kIdList = MessageIds();
constexpr size_t kIdCount = kIdList.count;
constexpr const std::array<int32_t, kIdList.ids.size()>& kIds = kIdList.ids;
static_assert(kIdCount <= 256, "the selector is one byte: every id must be reachable");
constexpr size_t kMaxMessages = 8;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::vector<char> Bytes(size_t n) {
    const size_t take = std::min(n, size_ - std::min(pos_, size_));
    std::vector<char> out(data_ + pos_, data_ + pos_ + take);
    pos_ += take;
    return out;
  }
  std::vector<char> Rest() { return Bytes(size_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

struct ReplyPlan {
  uint8_t mode = 2;
  std::vector<char> bytes;
};

int32_t Int32At(const std::vector<char>& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) {
    value = value << 8 | static_cast<uint8_t>(at + i < bytes.size() ? bytes[at + i] : 0);
  }
  return static_cast<int32_t>(value);
}

// The host's signal service: answers every request inside SendRequest, with the plan of
// its turn, and so runs each reply handler exactly once before SendRequest returns.
class PlannedSignal final : public zelksignal::ISignal {
 public:
  // No plans: every request gets a well-formed reply with an empty body.
  explicit PlannedSignal(std::vector<ReplyPlan> plans)
      : plans_(plans.empty() ? std::vector<ReplyPlan>(1) : std::move(plans)),
        packets_(plans_.size() * catalogue::kServiceCallCount) {}

  bool SendRequest(const char* data, uint32_t size, const char* servant, const char* function,
                   zelksignal::ResponseCallback callback, int32_t /*flags*/) override {
    // The service copies the request during the call: all of it must be there to read.
    FUZZ_CHECK(size == 0 || (data != nullptr && __asan_region_is_poisoned(const_cast<char*>(data), size) == nullptr));
    FUZZ_CHECK(servant != nullptr && function != nullptr);
    FUZZ_CHECK(callback);
    const size_t turn = sent_++ % plans_.size();
    const ReplyPlan& plan = plans_[turn];
    zelksignal::ResponseContext context;
    switch (plan.mode % 4) {
      case 0:
        context.error_type = Int32At(plan.bytes, 0);
        context.error_code = Int32At(plan.bytes, 4);
        if (context.error_type == 0 && context.error_code == 0) context.error_type = 1;
        break;
      case 1:
        context.reply_data = plan.bytes.data();
        context.reply_size = static_cast<uint32_t>(plan.bytes.size());
        break;
      case 2: {
        const std::vector<char>& packet = WrappedReply(turn, servant, function);
        context.reply_data = packet.data();
        context.reply_size = static_cast<uint32_t>(packet.size());
        break;
      }
      default: break;  // no reply bytes at all
    }
    callback(context);
    return true;
  }

 private:
  // The reply packet of `function` around the body of plan `turn`, made once per plan
  // and function; none for a function the plug-in does not call.
  const std::vector<char>& WrappedReply(size_t turn, const char* servant, const char* function) {
    static const std::vector<char> kNoPacket;
    const std::vector<char>* packet = &kNoPacket;
    size_t index = 0;
    catalogue::ForEachServiceCall([&](const auto& call) {
      std::optional<std::vector<char>>& made = packets_[turn * catalogue::kServiceCallCount + index++];
      if (std::strcmp(function, call.function) != 0) return;
      if (!made) {
        const ReplyPlan& plan = plans_[turn];
        const bool coded = (plan.mode & 4) != 0 && !plan.bytes.empty();
        const int32_t ret_code = coded ? static_cast<int8_t>(plan.bytes[0]) : 0;
        const std::vector<char> body(plan.bytes.begin() + (coded ? 1 : 0), plan.bytes.end());
        using Response = typename std::decay_t<decltype(call)>::Response;
        const std::vector<char> built = testsupport::ReplyPacketWithBody<Response>(body, servant, function, ret_code);
        // A block of exactly the packet's size: a read past its end meets the redzone.
        made.emplace(built.begin(), built.end());
      }
      packet = &*made;
    });
    return *packet;
  }

  const std::vector<ReplyPlan> plans_;
  size_t sent_ = 0;
  std::vector<std::optional<std::vector<char>>> packets_;  // per plan and service call
};

// The host's notification manager: each notification is checked as it arrives (one of the
// two documents, as JSON, without a callback); subscriptions are accepted and not kept.
class CheckingNotifyMgr final : public Zelk::INotifyMgr {
 public:
  bool RegisterHandler(int32_t /*id*/, Zelk::IMessageHandler* /*handler*/) override { return true; }
  bool UnregisterHandler(int32_t /*id*/, Zelk::IMessageHandler* /*handler*/) override { return true; }
  bool Notify(int32_t id, const char* text, uint32_t length, Zelk::ReplyCallback callback) override {
    FUZZ_CHECK(id == catalogue::kAllReplayInfo.notification || id == catalogue::kUpdateReplayInfo.notification);
    FUZZ_CHECK(!callback);
    FUZZ_CHECK(text != nullptr);
    FUZZ_CHECK(nlohmann::json::accept(text, text + length));
    return true;
  }
};

// The host's logger: every line is rendered as the host renders it on POSIX (vswprintf,
// "%s" reading the plug-in's UTF-8 under a UTF-8 locale of this thread), so each argument
// is read as its format says; nothing is kept.
class RenderingLogger final : public Zelk::IZelkLogger {
 public:
  void Log(int /*level*/, const char* /*file*/, int /*line*/, const char* /*function*/, const wchar_t* format,
           ...) override {
    static const locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
    static wchar_t line[1 << 16];
    const locale_t previous = uselocale(utf8);
    va_list args;
    va_start(args, format);
    std::vswprintf(line, std::size(line), format, args);
    va_end(args);
    uselocale(previous);
  }
};

// Everything the plug-in is given of the host, keeping only what the checks read.
struct Host {
  CheckingNotifyMgr notify_mgr;
  RenderingLogger logger;
  PlannedSignal signal;
  fakehost::FakeLoginProxy login_proxy;
  fakehost::FakeLiveCore live_core{&signal, &login_proxy};
  fakehost::FakeHost host;

  explicit Host(std::vector<ReplyPlan> plans) : signal(std::move(plans)) {
    host.KeepLookups(false);
    host.SetComponent(fakehost::kNotifyMgrId, &notify_mgr);
    host.SetComponent(fakehost::kLoggerId, &logger);
    host.SetComponent(fakehost::kLiveCoreId, &live_core);
  }
};

struct Replies {
  std::vector<int> calls;  // per message
  bool released = false;   // Release has returned
};

}  // namespace

FUZZ_TARGET(data, size) {
  Input input(data, size);
  const uint8_t first = input.Byte();
  const bool tasks_after_release = (first & 0x80) != 0;
  std::vector<ReplyPlan> plans((first & 0x7F) % 5);
  for (ReplyPlan& plan : plans) {
    plan.mode = input.Byte();
    plan.bytes = input.Bytes(input.Byte());
  }

  // On the heap, so that a late task touching the host after Release is a use after free.
  auto host = std::make_unique<Host>(std::move(plans));
  host->login_proxy.SetPresenterUid(1000);
  Zelk::UserIdentity identity;
  identity.uid = 1000;
  host->login_proxy.SetIdentity(identity);

  // Shared with the callbacks, which the plug-in may keep until its last task has gone.
  auto replies = std::make_shared<Replies>();
  auto* manager = new CReplayMgr();
  FUZZ_CHECK(manager->InitPlugin(&host->host));

  for (size_t index = 0; index < kMaxMessages && !input.empty(); ++index) {
    const int32_t id = kIds[input.Byte() % kIdCount];
    const uint8_t flags = input.Byte();
    const uint8_t length = input.Byte();
    std::vector<char> bytes = length == 255 ? input.Rest() : input.Bytes(length);
    const auto count = static_cast<uint32_t>(bytes.size());
    bytes.push_back('\0');  // texts end at their zero byte, wherever the fuzzer put one

    if ((flags & 4) != 0) zelkutil::testing::RunManualTasks();
    Zelk::ReplyCallback callback;
    if ((flags & 1) == 0) {
      replies->calls.resize(index + 1, 0);
      callback = [replies, index](const char* text, uint32_t length_of_text) {
        FUZZ_CHECK(!replies->released);
        FUZZ_CHECK(text != nullptr);
        FUZZ_CHECK(nlohmann::json::accept(text, text + length_of_text));
        FUZZ_CHECK(++replies->calls[index] == 1);
      };
    }
    try {
      FUZZ_CHECK(manager->OnMessage(id, (flags & 2) != 0 ? nullptr : bytes.data(), count, std::move(callback)));
    } catch (const nlohmann::json::exception&) {
      // Bad parameters: the JSON library's own error goes to the host, by design.
    } catch (...) {
      FUZZ_CHECK(!"only the JSON library's exceptions may leave OnMessage");
    }
  }

  if (!tasks_after_release) zelkutil::testing::RunManualTasks();
  manager->Release();
  replies->released = true;
  FUZZ_CHECK(host->login_proxy.AllReleasedOnce());
  // The host may tear everything down once Release has returned; what is still queued
  // then runs without it.
  host.reset();
  zelkutil::testing::RunManualTasks();
  // Nothing of this input is left for the next one.
  FUZZ_CHECK(zelkutil::testing::RunManualTasks() == 0);
}

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  zelkutil::testing::SetThreadPoolMode(zelkutil::testing::PoolMode::kManual);
  return 0;
}
