// Reading and writing of the structs of video_messages.h, compiled in this one unit: here the
// compiler inlines every field's read and write into each struct's walk, which it does
// not do when the walks are instantiated in every unit that decodes a reply.
#include "protocol/video_messages.h"

namespace ZELKVIDEO {

void VideoUserId::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void VideoUserId::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
void VideoRequestHead::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void VideoRequestHead::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
void VideoResponseHead::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void VideoResponseHead::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
void LiveBarrageThermodynamicReq::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void LiveBarrageThermodynamicReq::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
void BarrageThermodynamicItem::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void BarrageThermodynamicItem::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
void LiveBarrageThermodynamicRsp::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void LiveBarrageThermodynamicRsp::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
void HighlightReplayReq::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void HighlightReplayReq::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
void HighlightReplayItem::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void HighlightReplayItem::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
void HighlightReplayRsp::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void HighlightReplayRsp::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }

}  // namespace ZELKVIDEO
