#include "protocol/live_expand_info.h"

namespace ZELK {

void BarrageSoaringItem::resetDefaults() {
  type = 0;
  timeStamp = 0;
}

void BarrageSoaringItem::writeTo(taf::JceWriter& writer) const {
  writer.write(type, 0);
  writer.write(timeStamp, 1);
}

void BarrageSoaringItem::readFrom(taf::JceReader& reader) {
  reader.read(type, 0, false);
  reader.read(timeStamp, 1, false);
}

void LiveExpandInfo::resetDefaults() {
  barrageSoaringList.clear();
}

void LiveExpandInfo::writeTo(taf::JceWriter& writer) const {
  writer.write(barrageSoaringList, 0);
}

void LiveExpandInfo::readFrom(taf::JceReader& reader) {
  reader.read(barrageSoaringList, 0, false);
}

}  // namespace ZELK
