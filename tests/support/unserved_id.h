// An id no row of the catalogue serves, for the tests of what happens to one: the first
// after the request messages, where a slip in matching ids would land. Taken from the
// rows, so that a new row never turns such a test into one of a served message.
#pragma once

#include <cstdint>

#include "catalogue.h"

namespace testsupport {

constexpr int32_t FirstUnservedAfterTheRequests() {
  int32_t last = 0;
  for (const replay::catalogue::HostMessage& message : replay::catalogue::kHostMessages) {
    if (message.answer != replay::catalogue::Answer::kNone && message.id > last) last = message.id;
  }
  int32_t id = last + 1;
  while (replay::catalogue::FindHostMessage(id) != nullptr) ++id;
  return id;
}

}  // namespace testsupport
