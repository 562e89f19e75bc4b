// Prints the catalogue's rows as one JSON object, for fuzz/make_seeds.py, which writes the
// seeds from them instead of knowing ids and names of its own:
//   {"messages": [{"id": 34, "name": "real-time playback"}, ...],   host messages, in order
//    "calls": [{"servant": "liveui", "function": "getLivingInfo",
//               "request": "ZELK.GetLivingInfoReq", "response": "ZELK.GetLivingInfoRsp"}, ...]}
// The messages' order is that of the onmessage target's selector, the calls' that of the
// protocol targets' selectors.
#include <iostream>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "protocol/messages.h"

int main() {
  namespace catalogue = replay::catalogue;
  nlohmann::ordered_json rows;
  rows["messages"] = nlohmann::ordered_json::array();
  for (const catalogue::HostMessage& message : catalogue::kHostMessages) {
    rows["messages"].push_back({{"id", message.id}, {"name", message.name}});
  }
  rows["calls"] = nlohmann::ordered_json::array();
  catalogue::ForEachServiceCall([&rows](const auto& call) {
    using Call = std::decay_t<decltype(call)>;
    rows["calls"].push_back({{"servant", call.servant},
                             {"function", call.function},
                             {"request", Call::Request::className()},
                             {"response", Call::Response::className()}});
  });
  std::cout << rows.dump(2) << "\n";
  return 0;
}
