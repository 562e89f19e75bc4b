#include "protocol/video_messages.h"

namespace ZELKVIDEO {

void VideoUserId::resetDefaults() {
  uid = 0;
  text1.clear();
  text2.clear();
  text3.clear();
  text4.clear();
  number = 0;
}

void VideoUserId::writeTo(taf::JceWriter& writer) const {
  writer.write(uid, 0);
  writer.write(text1, 1);
  writer.write(text2, 2);
  writer.write(text3, 3);
  writer.write(text4, 4);
  writer.write(number, 5);
}

void VideoUserId::readFrom(taf::JceReader& reader) {
  reader.read(uid, 0, false);
  reader.read(text1, 1, false);
  reader.read(text2, 2, false);
  reader.read(text3, 3, false);
  reader.read(text4, 4, false);
  reader.read(number, 5, false);
}

void VideoRequestHead::resetDefaults() {
  user.resetDefaults();
  label = "default";
}

void VideoRequestHead::writeTo(taf::JceWriter& writer) const {
  writer.write(user, 0);
  writer.write(label, 1);
}

void VideoRequestHead::readFrom(taf::JceReader& reader) {
  reader.read(user, 0, false);
  reader.read(label, 1, false);
}

void VideoResponseHead::resetDefaults() {
  head.resetDefaults();
  code = 0;
  msg.clear();
}

void VideoResponseHead::writeTo(taf::JceWriter& writer) const {
  writer.write(head, 0);
  writer.write(code, 1);
  writer.write(msg, 2);
}

void VideoResponseHead::readFrom(taf::JceReader& reader) {
  reader.read(head, 0, false);
  reader.read(code, 1, false);
  reader.read(msg, 2, false);
}

void LiveBarrageThermodynamicReq::resetDefaults() {
  head.resetDefaults();
  uid = 0;
  startTime = 0;
  endTime = 0;
  interval = 0;
}

void LiveBarrageThermodynamicReq::writeTo(taf::JceWriter& writer) const {
  writer.write(head, 0);
  writer.write(uid, 1);
  writer.write(startTime, 2);
  writer.write(endTime, 3);
  writer.write(interval, 4);
}

void LiveBarrageThermodynamicReq::readFrom(taf::JceReader& reader) {
  reader.read(head, 0, false);
  reader.read(uid, 1, false);
  reader.read(startTime, 2, false);
  reader.read(endTime, 3, false);
  reader.read(interval, 4, false);
}

void BarrageThermodynamicItem::resetDefaults() {
  from = 0;
  to = 0;
  count = 0;
}

void BarrageThermodynamicItem::writeTo(taf::JceWriter& writer) const {
  writer.write(from, 0);
  writer.write(to, 1);
  writer.write(count, 2);
}

void BarrageThermodynamicItem::readFrom(taf::JceReader& reader) {
  reader.read(from, 0, false);
  reader.read(to, 1, false);
  reader.read(count, 2, false);
}

void LiveBarrageThermodynamicRsp::resetDefaults() {
  head.resetDefaults();
  field1 = 0;
  items.clear();
}

void LiveBarrageThermodynamicRsp::writeTo(taf::JceWriter& writer) const {
  writer.write(head, 0);
  writer.write(field1, 1);
  writer.write(items, 2);
}

void LiveBarrageThermodynamicRsp::readFrom(taf::JceReader& reader) {
  reader.read(head, 0, false);
  reader.read(field1, 1, false);
  reader.read(items, 2, false);
}

void HighlightReplayReq::resetDefaults() {
  head.resetDefaults();
  uid = 0;
  field2 = 0;
}

void HighlightReplayReq::writeTo(taf::JceWriter& writer) const {
  writer.write(head, 0);
  writer.write(uid, 1);
  writer.write(field2, 2);
}

void HighlightReplayReq::readFrom(taf::JceReader& reader) {
  reader.read(head, 0, false);
  reader.read(uid, 1, false);
  reader.read(field2, 2, false);
}

void HighlightReplayItem::resetDefaults() {
  type = 0;
  vid = 0;
  vurl.clear();
  title.clear();
  cover.clear();
  duration.clear();
  width = 0;
  height = 0;
  eventTime = 0;
  eventName.clear();
  heroName.clear();
  markUserCount = 0;
}

void HighlightReplayItem::writeTo(taf::JceWriter& writer) const {
  writer.write(type, 0);
  writer.write(vid, 1);
  writer.write(vurl, 2);
  writer.write(title, 3);
  writer.write(cover, 4);
  writer.write(duration, 5);
  writer.write(width, 6);
  writer.write(height, 7);
  writer.write(eventTime, 8);
  writer.write(eventName, 9);
  writer.write(heroName, 10);
  writer.write(markUserCount, 11);
}

void HighlightReplayItem::readFrom(taf::JceReader& reader) {
  reader.read(type, 0, false);
  reader.read(vid, 1, false);
  reader.read(vurl, 2, false);
  reader.read(title, 3, false);
  reader.read(cover, 4, false);
  reader.read(duration, 5, false);
  reader.read(width, 6, false);
  reader.read(height, 7, false);
  reader.read(eventTime, 8, false);
  reader.read(eventName, 9, false);
  reader.read(heroName, 10, false);
  reader.read(markUserCount, 11, false);
}

void HighlightReplayRsp::resetDefaults() {
  head.resetDefaults();
  anchorUid = 0;
  anchorNick.clear();
  liveId = 0;
  items.clear();
}

void HighlightReplayRsp::writeTo(taf::JceWriter& writer) const {
  writer.write(head, 0);
  writer.write(anchorUid, 1);
  writer.write(anchorNick, 2);
  writer.write(liveId, 3);
  writer.write(items, 4);
}

void HighlightReplayRsp::readFrom(taf::JceReader& reader) {
  reader.read(head, 0, false);
  reader.read(anchorUid, 1, false);
  reader.read(anchorNick, 2, false);
  reader.read(liveId, 3, false);
  reader.read(items, 4, false);
}

}  // namespace ZELKVIDEO
