// Command dispatch: every host message the plug-in subscribed to arrives here, on a
// host thread, and goes to the entry its row of the catalogue names, with the parameter
// record the row names read from its text. Request messages only parse their parameters
// and queue a task; nothing here blocks, logs or reports a failure through the result.
// The JSON library's parse and type errors for bad parameters are deliberately left to
// reach the host.
#include <memory>
#include <optional>

#include "catalogue.h"
#include "message_params.h"
#include "plugin-replay.h"
#include "replay_logic.h"
// Every flow's header (written by the build from messages.cmake): a flow of its own
// declares its entry there.
#include "replay_flows.h"

namespace {

namespace catalogue = replay::catalogue;

// Starts `message` when it is the row of `id`; says whether it was.
template <class Message>
bool StartIfRow(const Message& message, int32_t id, ReplayLogic& core, const catalogue::Delivery& delivery) {
  if (message.id != id) return false;
  if (const std::optional<typename Message::Params> params = replay::ReadParams<typename Message::Params>(delivery.data)) {
    Message::Entry::Start(core, *params, delivery);
  }
  return true;
}

}  // namespace

bool CReplayMgr::OnMessage(int32_t id, const char* data, uint32_t length,
                           Zelk::ReplyCallback callback) {
  // A share, not a pointer: Release on another thread may destroy the core while this
  // delivery runs. Nothing of the manager itself is touched, for the same reason. A
  // delivery that finds no core (the plug-in is already released) does nothing.
  const std::shared_ptr<ReplayLogic> core = ReplayLogic::CurrentInstance();
  if (!core) return true;
  const catalogue::Delivery delivery{data, length, callback};
  // One pass over the rows; an id of none of them is not served.
  std::apply([&](const auto&... message) { (StartIfRow(message, id, *core, delivery) || ...); },
             catalogue::kMessages);
  return true;
}
