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
#include <type_traits>
#include <vector>

#include "protocol/jce_reader.h"
#include "protocol/jce_writer.h"

namespace tup_detail {

// The type name an attribute value travels under: "int32" or the struct's className.
template <class T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, int32_t>) {
    return "int32";
  } else {
    static_assert(taf::jce_detail::IsReadableStruct<T>::value || taf::jce_detail::IsWritableStruct<T>::value,
                  "attributes are 32-bit integers or JCE structs");
    return T::className();
  }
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
      const std::string type_name = tup_detail::TypeName<T>();
      auto entry = data2_.find(name);
      if (entry == data2_.end()) {
        throw std::runtime_error("UniAttribute not found key:" + name + ", type:" + type_name);
      }
      const auto& types = entry->second;
      auto typed = types.find(type_name);
      if (typed != types.end()) {
        bytes = &typed->second;
      } else if (!types.empty() && types.begin()->first.find('?') != std::string::npos) {
        // A peer that could not name its type: take its (first) value as it is.
        bytes = &types.begin()->second;
      } else {
        std::string text = "UniAttribute type match fail,key:" + name + ",type:" + type_name + ",";
        if (!types.empty()) text += "may be:" + types.begin()->first;
        throw std::runtime_error(text);
      }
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

class TupPacket : public UniAttribute {
 public:
  int16_t version = 2;
  int8_t packetType = 0;
  int32_t messageType = 0;
  int32_t requestId = 0;
  std::string servantName;
  std::string funcName;
  std::vector<char> buffer;  // the encoded attribute table
  int32_t timeout = 0;
  std::map<std::string, std::string> context;
  std::map<std::string, std::string> status;

  // The whole packet, length prefix included; out's old content is replaced.
  void encode(std::vector<char>& out);
  // Parses a whole packet, length prefix included. The attribute version is kept.
  void decode(const char* data, size_t length);
};
