// Reading and writing of the structs of video_messages.h, compiled in this one unit: here the
// compiler inlines every field's read and write into each struct's walk, which it does
// not do when the walks are instantiated in every unit that decodes a reply.
#include "protocol/video_messages.h"

namespace ZELKVIDEO {

// Emits the fields alone: StructBegin and StructEnd come from the JceWriter or JceFieldCursor
// write that calls it, so a direct call yields a bare field sequence.
void VideoUserId::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void VideoUserId::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
void VideoRequestHead::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void VideoRequestHead::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
void VideoResponseHead::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void VideoResponseHead::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
void LiveBarrageThermodynamicReq::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void LiveBarrageThermodynamicReq::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
// JceFieldCursor bypasses this for list elements when their widest form fits: 2 struct heads plus
// 3 fields of 1 + 8 bytes, 29 in all. A change to the encoding therefore belongs in visitFields,
// which both paths walk.
void BarrageThermodynamicItem::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void BarrageThermodynamicItem::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
void LiveBarrageThermodynamicRsp::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void LiveBarrageThermodynamicRsp::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
void HighlightReplayReq::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void HighlightReplayReq::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
// The template bodies are visible in this unit alone, so other units link only against the
// instantiations listed below; a new Text needs its own lines there.
template <class Text>
void BasicHighlightReplayItem<Text>::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
template <class Text>
void BasicHighlightReplayItem<Text>::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
template void BasicHighlightReplayItem<std::string>::writeTo(taf::JceWriter&) const;
template void BasicHighlightReplayItem<std::string>::readFrom(taf::JceReader&);
// Read only: JceWriter has no overload for std::string_view, so instantiating writeTo here would
// not compile.
template void BasicHighlightReplayItem<std::string_view>::readFrom(taf::JceReader&);
template <class Text>
void BasicHighlightReplayRsp<Text>::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
template <class Text>
void BasicHighlightReplayRsp<Text>::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
template void BasicHighlightReplayRsp<std::string>::writeTo(taf::JceWriter&) const;
template void BasicHighlightReplayRsp<std::string>::readFrom(taf::JceReader&);
// The head keeps std::string even in this form, so its label and msg are owned, while anchorNick
// and the item texts are valid only as long as the bytes read.
template void BasicHighlightReplayRsp<std::string_view>::readFrom(taf::JceReader&);

}  // namespace ZELKVIDEO
