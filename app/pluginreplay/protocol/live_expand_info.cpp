// Reading and writing of the structs of live_expand_info.h, compiled in this one unit: here the
// compiler inlines every field's read and write into each struct's walk, which it does
// not do when the walks are instantiated in every unit that decodes a reply.
#include "protocol/live_expand_info.h"

namespace ZELK {

void BarrageSoaringItem::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void BarrageSoaringItem::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
void LiveExpandInfo::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void LiveExpandInfo::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }

}  // namespace ZELK
