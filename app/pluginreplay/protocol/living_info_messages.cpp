#include "protocol/living_info_messages.h"

namespace ZELK {

void UserId::resetDefaults() {
  uid = 0;
  text1.clear();
  text2.clear();
  text3.clear();
  text4.clear();
  number = 0;
  text6.clear();
}

void UserId::writeTo(taf::JceWriter& writer) const {
  writer.write(uid, 0);
  writer.write(text1, 1);
  writer.write(text2, 2);
  writer.write(text3, 3);
  writer.write(text4, 4);
  writer.write(number, 5);
  writer.write(text6, 6);
}

void UserId::readFrom(taf::JceReader& reader) {
  reader.read(uid, 0, false);
  reader.read(text1, 1, false);
  reader.read(text2, 2, false);
  reader.read(text3, 3, false);
  reader.read(text4, 4, false);
  reader.read(number, 5, false);
  reader.read(text6, 6, false);
}

void GetLivingInfoReq::resetDefaults() {
  userId.resetDefaults();
  field1 = 0;
  field2 = 0;
  presenterUid = 0;
  text4.clear();
  text5.clear();
  field6 = 0;
  field7 = 0;
}

void GetLivingInfoReq::writeTo(taf::JceWriter& writer) const {
  writer.write(userId, 0);
  writer.write(field1, 1);
  writer.write(field2, 2);
  writer.write(presenterUid, 3);
  writer.write(text4, 4);
  writer.write(text5, 5);
  writer.write(field6, 6);
  writer.write(field7, 7);
}

void GetLivingInfoReq::readFrom(taf::JceReader& reader) {
  reader.read(userId, 0, false);
  reader.read(field1, 1, false);
  reader.read(field2, 2, false);
  reader.read(presenterUid, 3, false);
  reader.read(text4, 4, false);
  reader.read(text5, 5, false);
  reader.read(field6, 6, false);
  reader.read(field7, 7, false);
}

void StreamInfo::resetDefaults() {
  cdnType.clear();
  field1 = 0;
  field2 = 0;
  field3 = 0;
  field4 = 0;
  streamName.clear();
  urlBase.clear();
  urlSuffix.clear();
  urlQuery.clear();
  text9.clear();
  text10.clear();
  text11.clear();
  field12 = 0;
  field13 = 0;
  priority = 0;
  field15 = 0;
  field16 = 0;
  list17.clear();
  field18 = 0;
  text19.clear();
  text20.clear();
  text21.clear();
  field22 = 0;
  field23 = 0;
  list24.clear();
  map25.clear();
}

void StreamInfo::writeTo(taf::JceWriter& writer) const {
  writer.write(cdnType, 0);
  writer.write(field1, 1);
  writer.write(field2, 2);
  writer.write(field3, 3);
  writer.write(field4, 4);
  writer.write(streamName, 5);
  writer.write(urlBase, 6);
  writer.write(urlSuffix, 7);
  writer.write(urlQuery, 8);
  writer.write(text9, 9);
  writer.write(text10, 10);
  writer.write(text11, 11);
  writer.write(field12, 12);
  writer.write(field13, 13);
  writer.write(priority, 14);
  writer.write(field15, 15);
  writer.write(field16, 16);
  writer.write(list17, 17);
  writer.write(field18, 18);
  writer.write(text19, 19);
  writer.write(text20, 20);
  writer.write(text21, 21);
  writer.write(field22, 22);
  writer.write(field23, 23);
  writer.write(list24, 24);
  writer.write(map25, 25);
}

void StreamInfo::readFrom(taf::JceReader& reader) {
  reader.read(cdnType, 0, false);
  reader.read(field1, 1, false);
  reader.read(field2, 2, false);
  reader.read(field3, 3, false);
  reader.read(field4, 4, false);
  reader.read(streamName, 5, false);
  reader.read(urlBase, 6, false);
  reader.read(urlSuffix, 7, false);
  reader.read(urlQuery, 8, false);
  reader.read(text9, 9, false);
  reader.read(text10, 10, false);
  reader.read(text11, 11, false);
  reader.read(field12, 12, false);
  reader.read(field13, 13, false);
  reader.read(priority, 14, false);
  reader.read(field15, 15, false);
  reader.read(field16, 16, false);
  reader.read(list17, 17, false);
  reader.read(field18, 18, false);
  reader.read(text19, 19, false);
  reader.read(text20, 20, false);
  reader.read(text21, 21, false);
  reader.read(field22, 22, false);
  reader.read(field23, 23, false);
  reader.read(list24, 24, false);
  reader.read(map25, 25, false);
}

void LivingDetailEntry::resetDefaults() {
  text0.clear();
  field1 = 0;
  field2 = 0;
  field3 = 0;
  field4 = -1;
}

void LivingDetailEntry::writeTo(taf::JceWriter& writer) const {
  writer.write(text0, 0);
  writer.write(field1, 1);
  writer.write(field2, 2);
  writer.write(field3, 3);
  writer.write(field4, 4);
}

void LivingDetailEntry::readFrom(taf::JceReader& reader) {
  reader.read(text0, 0, false);
  reader.read(field1, 1, false);
  reader.read(field2, 2, false);
  reader.read(field3, 3, false);
  reader.read(field4, 4, false);
}

void LivingDetail::resetDefaults() {
  presenterUid = 0;
  field1 = 0;
  text2.clear();
  field3 = 0;
  field4 = 0;
  streamInfoList.clear();
  list6.clear();
  liveId = 0;
  field8 = 0;
  field9 = 0;
  field10 = 0;
  field11 = 0;
  text12.clear();
  field13 = 0;
  field14 = 0;
  field15 = 0;
  field16 = 0;
  list17.clear();
  text18.clear();
  field19 = 0;
  text20.clear();
  field21 = 0;
  text22.clear();
  text23.clear();
  startTime = 0;
  field25 = 0;
  field26 = 0;
  text27.clear();
  field28 = 0;
  field29 = 0;
  map30.clear();
  field31 = 0;
  field32 = 0;
  field33 = 0;
  field34 = 0;
  field35 = 0;
  field36 = 0;
  field37 = 0;
}

void LivingDetail::writeTo(taf::JceWriter& writer) const {
  writer.write(presenterUid, 0);
  writer.write(field1, 1);
  writer.write(text2, 2);
  writer.write(field3, 3);
  writer.write(field4, 4);
  writer.write(streamInfoList, 5);
  writer.write(list6, 6);
  writer.write(liveId, 7);
  writer.write(field8, 8);
  writer.write(field9, 9);
  writer.write(field10, 10);
  writer.write(field11, 11);
  writer.write(text12, 12);
  writer.write(field13, 13);
  writer.write(field14, 14);
  writer.write(field15, 15);
  writer.write(field16, 16);
  writer.write(list17, 17);
  writer.write(text18, 18);
  writer.write(field19, 19);
  writer.write(text20, 20);
  writer.write(field21, 21);
  writer.write(text22, 22);
  writer.write(text23, 23);
  writer.write(startTime, 24);
  writer.write(field25, 25);
  writer.write(field26, 26);
  writer.write(text27, 27);
  writer.write(field28, 28);
  writer.write(field29, 29);
  writer.write(map30, 30);
  writer.write(field31, 31);
  writer.write(field32, 32);
  writer.write(field33, 33);
  writer.write(field34, 34);
  writer.write(field35, 35);
  writer.write(field36, 36);
  writer.write(field37, 37);
}

void LivingDetail::readFrom(taf::JceReader& reader) {
  reader.read(presenterUid, 0, false);
  reader.read(field1, 1, false);
  reader.read(text2, 2, false);
  reader.read(field3, 3, false);
  reader.read(field4, 4, false);
  reader.read(streamInfoList, 5, false);
  reader.read(list6, 6, false);
  reader.read(liveId, 7, false);
  reader.read(field8, 8, false);
  reader.read(field9, 9, false);
  reader.read(field10, 10, false);
  reader.read(field11, 11, false);
  reader.read(text12, 12, false);
  reader.read(field13, 13, false);
  reader.read(field14, 14, false);
  reader.read(field15, 15, false);
  reader.read(field16, 16, false);
  reader.read(list17, 17, false);
  reader.read(text18, 18, false);
  reader.read(field19, 19, false);
  reader.read(text20, 20, false);
  reader.read(field21, 21, false);
  reader.read(text22, 22, false);
  reader.read(text23, 23, false);
  reader.read(startTime, 24, false);
  reader.read(field25, 25, false);
  reader.read(field26, 26, false);
  reader.read(text27, 27, false);
  reader.read(field28, 28, false);
  reader.read(field29, 29, false);
  reader.read(map30, 30, false);
  reader.read(field31, 31, false);
  reader.read(field32, 32, false);
  reader.read(field33, 33, false);
  reader.read(field34, 34, false);
  reader.read(field35, 35, false);
  reader.read(field36, 36, false);
  reader.read(field37, 37, false);
}

void LivingExtraInfo::resetDefaults() {
  field0 = 0;
  field1 = 0;
  field2 = 0;
  field3 = 0;
  field4 = 0;
  text5.clear();
}

void LivingExtraInfo::writeTo(taf::JceWriter& writer) const {
  writer.write(field0, 0);
  writer.write(field1, 1);
  writer.write(field2, 2);
  writer.write(field3, 3);
  writer.write(field4, 4);
  writer.write(text5, 5);
}

void LivingExtraInfo::readFrom(taf::JceReader& reader) {
  reader.read(field0, 0, false);
  reader.read(field1, 1, false);
  reader.read(field2, 2, false);
  reader.read(field3, 3, false);
  reader.read(field4, 4, false);
  reader.read(text5, 5, false);
}

void GetLivingInfoRsp::resetDefaults() {
  isLiving = 0;
  detail.resetDefaults();
  extra.resetDefaults();
  field3 = 0;
  text4.clear();
}

void GetLivingInfoRsp::writeTo(taf::JceWriter& writer) const {
  writer.write(isLiving, 0);
  writer.write(detail, 1);
  writer.write(extra, 2);
  writer.write(field3, 3);
  writer.write(text4, 4);
}

void GetLivingInfoRsp::readFrom(taf::JceReader& reader) {
  reader.read(isLiving, 0, false);
  reader.read(detail, 1, false);
  reader.read(extra, 2, false);
  reader.read(field3, 3, false);
  reader.read(text4, 4, false);
}

}  // namespace ZELK
