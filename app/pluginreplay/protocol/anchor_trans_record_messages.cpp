// Reading and writing of the structs of anchor_trans_record_messages.h, compiled in this one unit: here the
// compiler inlines every field's read and write into each struct's walk, which it does
// not do when the walks are instantiated in every unit that decodes a reply.
#include "protocol/anchor_trans_record_messages.h"

namespace ZELKVIDEO {

void AnchorTransRecordHlsReq::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void AnchorTransRecordHlsReq::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
void AnchorTransRecordHlsRsp::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void AnchorTransRecordHlsRsp::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
void AnchorTransRecordHlsRspView::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }

}  // namespace ZELKVIDEO
