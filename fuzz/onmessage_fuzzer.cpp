// The host's message entry, CReplayMgr::OnMessage, with fuzzer-chosen messages against an
// in-process fake host whose signal service answers every request at once with a
// fuzzer-chosen reply.
//
// Input:
//   byte 0            number of reply plans R (0 to 4: the byte modulo 5; an all-info
//                     task sends four requests)
//   R reply plans     [mode][length][bytes]; request k gets plan k % R
//     mode % 4 == 0   transport error (error_type, error_code from the bytes, never both 0)
//     mode % 4 == 1   the bytes as the whole reply packet
//     mode % 4 == 2   a well-formed reply packet of the request's function whose "tRsp"
//                     body is the bytes; bit 2 of mode: the first byte is the return code
//     mode % 4 == 3   no reply bytes at all
//   with R == 0 every request gets a well-formed reply with an empty body.
//   then up to 8 messages [selector][flags][length][bytes]: the selector picks the id
//   (the eight served ones and some others), flags bit 0 an empty callback, bit 1 a null
//   data pointer; a length of 255 takes the rest of the input.
//
// Every input runs against a fresh plug-in and host and ends only when the worker pool
// has drained, so each input stands alone and leaks show up at the input that made them.
// Only the JSON library's exceptions may leave OnMessage; a reply callback runs at most
// once per message and gets JSON; every notification is JSON; every identity record
// goes back to the host. Anything else aborts.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "fakehost/fake_host.h"
#include "fuzz_check.h"
#include "host/zelkutil.h"
#include "plugin-replay.h"
#include "pool_idle.h"
#include "protocol/messages.h"
#include "reply_packets.h"

namespace {

namespace catalogue = replay::catalogue;

// The served messages in the catalogue's order, then ids the plug-in does not serve
// (the notifications' among them).
constexpr std::array<int32_t, 16> MessageIds() {
  std::array<int32_t, 16> ids{};
  size_t n = 0;
  for (const catalogue::HostMessage& message : catalogue::kHostMessages) ids[n++] = message.id;
  for (int32_t other : {0, 33, 40, catalogue::kAllReplayInfo.notification, catalogue::kUpdateReplayInfo.notification,
                        -1, 65535, 2147483647}) {
    ids[n++] = other;
  }
  return ids;
}
constexpr std::array<int32_t, 16> kIds = MessageIds();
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

std::vector<char> WrappedReply(const fakehost::FakeSignal::Request& request, int32_t ret_code,
                               const std::vector<char>& body) {
  std::vector<char> packet;
  catalogue::ForEachServiceCall([&](const auto& call) {
    if (request.function != call.function) return;
    using Response = typename std::decay_t<decltype(call)>::Response;
    packet = testsupport::ReplyPacketWithBody<Response>(body, request.servant, request.function, ret_code);
  });
  return packet;
}

int32_t Int32At(const std::vector<char>& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) {
    value = value << 8 | static_cast<uint8_t>(at + i < bytes.size() ? bytes[at + i] : 0);
  }
  return static_cast<int32_t>(value);
}

fakehost::FakeSignal::Reply Answer(const ReplyPlan& plan, const fakehost::FakeSignal::Request& request) {
  switch (plan.mode % 4) {
    case 0: {
      int32_t error_type = Int32At(plan.bytes, 0);
      const int32_t error_code = Int32At(plan.bytes, 4);
      if (error_type == 0 && error_code == 0) error_type = 1;
      return fakehost::FakeSignal::Reply::Error(error_type, error_code);
    }
    case 1: return fakehost::FakeSignal::Reply::Bytes(plan.bytes);
    case 2: {
      const bool coded = (plan.mode & 4) != 0 && !plan.bytes.empty();
      const int32_t ret_code = coded ? static_cast<int8_t>(plan.bytes[0]) : 0;
      const std::vector<char> body(plan.bytes.begin() + (coded ? 1 : 0), plan.bytes.end());
      return fakehost::FakeSignal::Reply::Bytes(WrappedReply(request, ret_code, body));
    }
    default: return fakehost::FakeSignal::Reply::Bytes({});
  }
}

struct Replies {
  std::mutex mutex;
  std::vector<int> calls;  // per message
};

}  // namespace

FUZZ_TARGET(data, size) {
  Input input(data, size);
  std::vector<ReplyPlan> plans(input.Byte() % 5);
  for (ReplyPlan& plan : plans) {
    plan.mode = input.Byte();
    plan.bytes = input.Bytes(input.Byte());
  }

  {
    fakehost::Environment env;
    size_t answered = 0;
    env.signal.SetResponder(
        [&](const fakehost::FakeSignal::Request& request) -> std::optional<fakehost::FakeSignal::Reply> {
          // Called inside SendRequest, on the sending worker, one request at a time per worker.
          static std::mutex mutex;
          std::lock_guard<std::mutex> lock(mutex);
          const ReplyPlan plan = plans.empty() ? ReplyPlan{} : plans[answered++ % plans.size()];
          return Answer(plan, request);
        },
        fakehost::FakeSignal::Delivery::kInline);
    env.login_proxy.SetPresenterUid(1000);
    Zelk::UserIdentity identity;
    identity.uid = 1000;
    env.login_proxy.SetIdentity(identity);

    auto replies = std::make_shared<Replies>();
    auto* manager = new CReplayMgr();
    FUZZ_CHECK(manager->InitPlugin(&env.host));

    for (size_t index = 0; index < kMaxMessages && !input.empty(); ++index) {
      const int32_t id = kIds[input.Byte() % 16];
      const uint8_t flags = input.Byte();
      const uint8_t length = input.Byte();
      std::vector<char> bytes = length == 255 ? input.Rest() : input.Bytes(length);
      const auto count = static_cast<uint32_t>(bytes.size());
      bytes.push_back('\0');  // texts end at their zero byte, wherever the fuzzer put one

      Zelk::ReplyCallback callback;
      if ((flags & 1) == 0) {
        {
          std::lock_guard<std::mutex> lock(replies->mutex);
          replies->calls.resize(index + 1, 0);
        }
        callback = [replies, index](const char* text, uint32_t length_of_text) {
          FUZZ_CHECK(text != nullptr);
          const std::string body(text, length_of_text);
          FUZZ_CHECK(nlohmann::json::accept(body));
          std::lock_guard<std::mutex> lock(replies->mutex);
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

    // Every reply comes inside SendRequest, so a task that has not ended by now never
    // will. The drain frees what it allocated before it returns (pool_idle.h), which
    // keeps libFuzzer's per-input leak check on.
    FUZZ_CHECK(zelkutil::LoadThreadPool(0xFFFFFFFF) != nullptr);
    FUZZ_CHECK(testsupport::WaitForPoolIdle(std::chrono::seconds(20)));
    manager->Release();
    for (const auto& notification : env.notify_mgr.Notifications()) {
      FUZZ_CHECK(notification.id == catalogue::kAllReplayInfo.notification ||
                 notification.id == catalogue::kUpdateReplayInfo.notification);
      FUZZ_CHECK(!notification.has_callback);
      FUZZ_CHECK(nlohmann::json::accept(notification.text));
    }
    FUZZ_CHECK(env.login_proxy.AllReleasedOnce());
  }
}
