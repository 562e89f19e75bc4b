// Live expand info, the barrage-soaring payload the host pushes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocol/jce_fields.h"

namespace ZELK {

// A moment at which the barrage soared.
struct BarrageSoaringItem {
  int32_t type = 0;
  int64_t timeStamp = 0;

  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit(0, "type", self.type);
    visit(1, "timeStamp", self.timeStamp);
  }

  void resetDefaults() { *this = BarrageSoaringItem(); }
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

// Payload of the host's live-expand-info messages. It is a bare field sequence:
// readFrom/writeTo work on the top level, with no StructBegin/StructEnd around it.
struct LiveExpandInfo {
  std::vector<BarrageSoaringItem> barrageSoaringList;

  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit(0, "barrageSoaringList", self.barrageSoaringList);
  }

  void resetDefaults() { *this = LiveExpandInfo(); }
  void writeTo(taf::JceWriter& writer) const;
  void readFrom(taf::JceReader& reader);
};

}  // namespace ZELK
