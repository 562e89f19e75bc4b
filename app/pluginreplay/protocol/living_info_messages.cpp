// Reading and writing of the structs of living_info_messages.h, compiled in this one unit: here the
// compiler inlines every field's read and write into each struct's walk, which it does
// not do when the walks are instantiated in every unit that decodes a reply.
#include "protocol/living_info_messages.h"

namespace ZELK {

void UserId::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void UserId::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
void GetLivingInfoReq::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void GetLivingInfoReq::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
template <class Text>
void BasicStreamInfo<Text>::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
template <class Text>
void BasicStreamInfo<Text>::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
template void StreamInfo::writeTo(taf::JceWriter&) const;
template void StreamInfo::readFrom(taf::JceReader&);
template void StreamInfoView::readFrom(taf::JceReader&);
template <class Text>
void BasicLivingDetailEntry<Text>::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
template <class Text>
void BasicLivingDetailEntry<Text>::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
template void LivingDetailEntry::writeTo(taf::JceWriter&) const;
template void LivingDetailEntry::readFrom(taf::JceReader&);
template void LivingDetailEntryView::readFrom(taf::JceReader&);
template <class Text>
void BasicLivingDetail<Text>::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
template <class Text>
void BasicLivingDetail<Text>::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
template void LivingDetail::writeTo(taf::JceWriter&) const;
template void LivingDetail::readFrom(taf::JceReader&);
template void LivingDetailView::readFrom(taf::JceReader&);
template <class Text>
void BasicLivingExtraInfo<Text>::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
template <class Text>
void BasicLivingExtraInfo<Text>::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
template void LivingExtraInfo::writeTo(taf::JceWriter&) const;
template void LivingExtraInfo::readFrom(taf::JceReader&);
template void LivingExtraInfoView::readFrom(taf::JceReader&);
template <class Text>
void BasicGetLivingInfoRsp<Text>::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
template <class Text>
void BasicGetLivingInfoRsp<Text>::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
template void GetLivingInfoRsp::writeTo(taf::JceWriter&) const;
template void GetLivingInfoRsp::readFrom(taf::JceReader&);
template void GetLivingInfoRspView::readFrom(taf::JceReader&);

}  // namespace ZELK
