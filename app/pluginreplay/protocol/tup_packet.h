// The TUP envelope: a 4-byte big-endian length prefix, then a JCE header whose byte-list
// field carries a table of named attributes (UniAttribute). A packet serves one call
// direction: filled with put() and encoded for a request, or decoded and queried with
// get() for a reply. Every fault is an exception: std::runtime_error for the envelope,
// the taf::JceException family for the encoding underneath.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "protocol/jce_reader.h"
#include "protocol/jce_writer.h"

namespace tup_detail {

// The type name an attribute value travels under: "int32" or the struct's className.
// Made once per type: a class name is longer than a short string, so building it for
// every request and reply was an allocation each time.
template <class T>
const std::string& TypeName() {
  if constexpr (std::is_same_v<T, int32_t>) {
    static const std::string name = "int32";
    return name;
  } else {
    static_assert(taf::jce_detail::IsReadableStruct<T>::value || taf::jce_detail::IsWritableStruct<T>::value,
                  "attributes are 32-bit integers or JCE structs");
    static const std::string name = T::className();
    return name;
  }
}

// The ten header fields in tag order, as values (TupPacket) or as views into the packet
// (TupReplyView). buffer holds the encoded attribute table.
template <class Text, class Bytes, class Texts>
struct Header {
  int16_t version = 2;
  int8_t packetType = 0;
  int32_t messageType = 0;
  int32_t requestId = 0;
  Text servantName;
  Text funcName;
  Bytes buffer;
  int32_t timeout = 0;
  Texts context;
  Texts status;
};

// Reads the header of a whole packet, length prefix included.
template <class Text, class Bytes, class Texts>
void ReadHeader(taf::JceReader& reader, const char* data, size_t length, Header<Text, Bytes, Texts>& header) {
  if (length < 4) throw std::runtime_error("packet length too short");
  // The prefix is not trusted: the delivered length is what bounds the header.
  reader.setBuffer(data + 4, length - 4);
  reader.read(header.version, 1, true);
  reader.read(header.packetType, 2, false);
  reader.read(header.messageType, 3, false);
  reader.read(header.requestId, 4, true);
  reader.read(header.servantName, 5, true);
  reader.read(header.funcName, 6, true);
  reader.read(header.buffer, 7, true);
  reader.read(header.timeout, 8, false);
  reader.read(header.context, 9, false);
  reader.read(header.status, 10, false);
}

// Reads the attribute table out of the header's byte list: the version-3 table when the
// packet says version 3, else the version-2 table.
template <class Text, class Bytes, class Texts, class Table2, class Table3>
void ReadTable(taf::JceReader& reader, const Header<Text, Bytes, Texts>& header, Table2& table2, Table3& table3) {
  reader.setBuffer(header.buffer.data(), header.buffer.size());
  if (header.version == 3) {
    table3.clear();
    reader.read(table3, 0, true);
  } else {
    table2.clear();
    reader.read(table2, 0, true);
  }
}

// The value bytes stored under name for type_name in a version-2 table.
template <class Table2>
const auto& FindValue(const Table2& table, const std::string& name, const std::string& type_name) {
  auto entry = table.find(name);
  if (entry == table.end()) throw std::runtime_error("UniAttribute not found key:" + name + ", type:" + type_name);
  const auto& types = entry->second;
  auto typed = types.find(type_name);
  if (typed != types.end()) return typed->second;
  // A peer that could not name its type: take its (first) value as it is.
  if (!types.empty() && types.begin()->first.find('?') != std::string_view::npos) return types.begin()->second;
  std::string text = "UniAttribute type match fail,key:" + name + ",type:" + type_name + ",";
  if (!types.empty()) text += "may be:" + std::string(types.begin()->first);
  throw std::runtime_error(text);
}

}  // namespace tup_detail

class UniAttribute {
 public:
  // Version 2: name -> type name -> value bytes. Version 3: name -> value bytes.
  using Table2 = std::map<std::string, std::map<std::string, std::vector<char>>>;
  using Table3 = std::map<std::string, std::vector<char>>;

  // 2 or 3: which table put() and get() use.
  int16_t attributeVersion() const { return attributeVersion_; }
  void setAttributeVersion(int16_t version) { attributeVersion_ = version; }

  const Table2& table2() const { return data2_; }
  const Table3& table3() const { return data3_; }

  // Stores a struct or 32-bit integer, encoded on its own as a field with tag 0.
  template <class T>
  void put(const std::string& name, const T& value) {
    writer_.reset();
    writer_.write(value, 0);
    std::vector<char> bytes(writer_.data(), writer_.data() + writer_.size());
    if (attributeVersion_ != 3) {
      data2_[name][tup_detail::TypeName<T>()] = std::move(bytes);
    } else {
      data3_[name] = std::move(bytes);
    }
  }

  // Decodes a stored struct or 32-bit integer into dest.
  template <class T>
  void get(const std::string& name, T& dest) {
    const std::vector<char>* bytes = nullptr;
    if (attributeVersion_ != 3) {
      bytes = &tup_detail::FindValue(data2_, name, tup_detail::TypeName<T>());
    } else {
      auto entry = data3_.find(name);
      if (entry == data3_.end()) throw std::runtime_error("UniAttribute not found key:" + name);
      bytes = &entry->second;
    }
    reader_.setBuffer(bytes->data(), bytes->size());
    reader_.read(dest, 0, true);
  }

 protected:
  int16_t attributeVersion_ = 2;
  Table2 data2_;
  Table3 data3_;
  taf::JceWriter writer_;
  taf::JceReader reader_;
};

class TupPacket : public UniAttribute,
                  public tup_detail::Header<std::string, std::vector<char>, std::map<std::string, std::string>> {
 public:
  // The whole packet, length prefix included; out's old content is replaced.
  void encode(std::vector<char>& out);
  // Parses a whole packet, length prefix included. The attribute version is kept.
  void decode(const char* data, size_t length);
};

// A reply packet read in place, as DecodeTupResponse reads every reply: the header's byte
// list, the attribute table and its values are views into the packet's bytes (copied
// only where the wire puts heads between them, a byte list sent as a List), so a reply
// costs its own bytes and what is decoded out of it, not one more copy of it for each
// layer of the envelope. The bytes must outlive the view. Lookups are those of a new
// TupPacket: the version-2 table, whatever version the packet says it is.
class TupReplyView {
 public:
  // Parses a whole packet, length prefix included; the faults of TupPacket::decode.
  void decode(const char* data, size_t length) {
    tup_detail::ReadHeader(reader_, data, length, header_);
    tup_detail::ReadTable(reader_, header_, table2_, table3_);
  }

  // Decodes a stored struct or 32-bit integer into dest; the faults of TupPacket::get.
  template <class T>
  void get(const std::string& name, T& dest) {
    const taf::JceByteView& bytes = tup_detail::FindValue(table2_, name, tup_detail::TypeName<T>());
    reader_.setBuffer(bytes.data(), bytes.size());
    reader_.read(dest, 0, true);
  }

 private:
  tup_detail::Header<std::string_view, taf::JceByteView, std::map<std::string_view, std::string_view>> header_;
  std::map<std::string_view, std::map<std::string_view, taf::JceByteView>> table2_;
  std::map<std::string_view, taf::JceByteView> table3_;
  taf::JceReader reader_;
};
