// Reading and writing of the structs of living_info_messages.h, compiled in this one unit: here the
// compiler inlines every field's read and write into each struct's walk, which it does
// not do when the walks are instantiated in every unit that decodes a reply.
#include "protocol/living_info_messages.h"

namespace ZELK {

void UserId::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void UserId::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
void GetLivingInfoReq::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void GetLivingInfoReq::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
void StreamInfo::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void StreamInfo::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
void LivingDetailEntry::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void LivingDetailEntry::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
void LivingDetail::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void LivingDetail::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
void LivingExtraInfo::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void LivingExtraInfo::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
void GetLivingInfoRsp::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void GetLivingInfoRsp::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }

}  // namespace ZELK
