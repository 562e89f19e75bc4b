// The signed-in user's identity as the services take it: the host's user-identity
// record (Zelk::UserIdentity, host/plugin_host.h) with its fields at tags 0, 1, 2, ...
// in the record's order. The record is declared once, by the host; the message structs
// that carry it (ZELK::UserId, ZELKVIDEO::VideoUserId) are that record with a field list.
#pragma once

#include <cstddef>

#include "host/plugin_host.h"

namespace replay {

// The first `kFieldCount` fields of the record on the wire (the living-info call sends
// all seven; the video calls' head has room for the first six, so the fifth string is
// never written or read there).
template <size_t kFieldCount>
struct IdentityFields : Zelk::UserIdentity {
  static_assert(kFieldCount == 6 || kFieldCount == 7, "the record has seven fields");

  template <class Self, class Visit>
  static void visitFields(Self& self, Visit&& visit) {
    visit(0, "uid", self.uid);
    visit(1, "text1", self.text1);
    visit(2, "text2", self.text2);
    visit(3, "text3", self.text3);
    visit(4, "text4", self.text4);
    visit(5, "number", self.number);
    if constexpr (kFieldCount == 7) visit(6, "text6", self.text6);
  }
};

// A request's identity becomes a copy of the host's record, field by field.
template <size_t kFieldCount>
void FillIdentity(IdentityFields<kFieldCount>& identity, const Zelk::UserIdentity& record) {
  static_cast<Zelk::UserIdentity&>(identity) = record;
}

}  // namespace replay
