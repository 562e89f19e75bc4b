#include "protocol/anchor_trans_record_messages.h"

namespace ZELKVIDEO {

void AnchorTransRecordHlsReq::resetDefaults() {
  field0 = 66;
  uid = 0;
  field2 = 0;
  startTime = 0;
  endTime = 0;
  field5 = 0;
  text6.clear();
  text7.clear();
}

void AnchorTransRecordHlsReq::writeTo(taf::JceWriter& writer) const {
  writer.write(field0, 0);
  writer.write(uid, 1);
  writer.write(field2, 2);
  writer.write(startTime, 3);
  writer.write(endTime, 4);
  writer.write(field5, 5);
  writer.write(text6, 6);
  writer.write(text7, 7);
}

void AnchorTransRecordHlsReq::readFrom(taf::JceReader& reader) {
  reader.read(field0, 0, false);
  reader.read(uid, 1, false);
  reader.read(field2, 2, false);
  reader.read(startTime, 3, false);
  reader.read(endTime, 4, false);
  reader.read(field5, 5, false);
  reader.read(text6, 6, false);
  reader.read(text7, 7, false);
}

void AnchorTransRecordHlsRsp::resetDefaults() {
  replayUrl.clear();
  startTime = 0;
  endTime = 0;
  text3.clear();
  height = 0;
  width = 0;
  text6.clear();
  map7.clear();
}

void AnchorTransRecordHlsRsp::writeTo(taf::JceWriter& writer) const {
  writer.write(replayUrl, 0);
  writer.write(startTime, 1);
  writer.write(endTime, 2);
  writer.write(text3, 3);
  writer.write(height, 4);
  writer.write(width, 5);
  writer.write(text6, 6);
  writer.write(map7, 7);
}

void AnchorTransRecordHlsRsp::readFrom(taf::JceReader& reader) {
  reader.read(replayUrl, 0, false);
  reader.read(startTime, 1, false);
  reader.read(endTime, 2, false);
  reader.read(text3, 3, false);
  reader.read(height, 4, false);
  reader.read(width, 5, false);
  reader.read(text6, 6, false);
  reader.read(map7, 7, false);
}

}  // namespace ZELKVIDEO
