// Reading and writing of the structs of living_info_messages.h, compiled in this one unit: here the
// compiler inlines every field's read and write into each struct's walk, which it does
// not do when the walks are instantiated in every unit that decodes a reply.
#include "protocol/living_info_messages.h"

namespace ZELK {

// UserId adds no fields of its own, so what is written and read here are the fields of its base,
// IdentityFields<7>.
void UserId::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void UserId::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
// A request is a bare top-level field sequence. For a struct nested in another, such as userId,
// JceWriter::write puts the StructBegin and StructEnd heads around the call of its writeTo.
void GetLivingInfoReq::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
void GetLivingInfoReq::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
// The template bodies are visible in this unit alone, so each variant that other units call has to
// be instantiated explicitly after its definition. One left out still compiles in the caller and
// then fails to link.
template <class Text>
void BasicStreamInfo<Text>::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
template <class Text>
void BasicStreamInfo<Text>::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
template void BasicStreamInfo<std::string>::writeTo(taf::JceWriter&) const;
template void BasicStreamInfo<std::string>::readFrom(taf::JceReader&);
// The view variant gets readFrom and no writeTo, which enforces that views are only read: code in
// another unit that writes one does not link.
template void BasicStreamInfo<std::string_view>::readFrom(taf::JceReader&);
template <class Text>
void BasicLivingDetailEntry<Text>::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
template <class Text>
void BasicLivingDetailEntry<Text>::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
template void BasicLivingDetailEntry<std::string>::writeTo(taf::JceWriter&) const;
template void BasicLivingDetailEntry<std::string>::readFrom(taf::JceReader&);
template void BasicLivingDetailEntry<std::string_view>::readFrom(taf::JceReader&);
template <class Text>
void BasicLivingDetail<Text>::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
template <class Text>
void BasicLivingDetail<Text>::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
template void BasicLivingDetail<std::string>::writeTo(taf::JceWriter&) const;
template void BasicLivingDetail<std::string>::readFrom(taf::JceReader&);
// A detail read in place holds streams and list17 entries that are views too, so it relies on
// their string_view readFrom instantiated above.
template void BasicLivingDetail<std::string_view>::readFrom(taf::JceReader&);
template <class Text>
void BasicLivingExtraInfo<Text>::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
template <class Text>
void BasicLivingExtraInfo<Text>::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
template void BasicLivingExtraInfo<std::string>::writeTo(taf::JceWriter&) const;
template void BasicLivingExtraInfo<std::string>::readFrom(taf::JceReader&);
template void BasicLivingExtraInfo<std::string_view>::readFrom(taf::JceReader&);
template <class Text>
void BasicGetLivingInfoRsp<Text>::writeTo(taf::JceWriter& writer) const { taf::WriteFields(*this, writer); }
template <class Text>
void BasicGetLivingInfoRsp<Text>::readFrom(taf::JceReader& reader) { taf::ReadFields(*this, reader); }
template void BasicGetLivingInfoRsp<std::string>::writeTo(taf::JceWriter&) const;
template void BasicGetLivingInfoRsp<std::string>::readFrom(taf::JceReader&);
// Reads a whole reply in place, with detail and extra in their view variants as well.
template void BasicGetLivingInfoRsp<std::string_view>::readFrom(taf::JceReader&);

}  // namespace ZELK
