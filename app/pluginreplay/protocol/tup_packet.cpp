/*
 * Turns a filled packet into wire bytes and parses one back, with the attribute table nested
 * inside the header as a byte list.
 */
#include "protocol/tup_packet.h"

#include <cstring>

#include "port/port.h"

void TupPacket::encode(std::vector<char>& out) {
  if (servantName.empty()) throw std::runtime_error("ServantName must not be empty");
  if (funcName.empty()) throw std::runtime_error("FuncName must not be empty");

  writer_.reset();
  // Follows version, while put() follows attributeVersion_: the two must agree, or the table
  // written here is not the one put() filled.
  if (version == 3) {
    writer_.write(data3_, 0);
  } else {
    writer_.write(data2_, 0);
  }
  buffer.assign(writer_.data(), writer_.data() + writer_.size());

  // The table bytes are already copied into buffer, so the same writer can start over for the
  // header.
  writer_.reset();
  writer_.write(version, 1);
  writer_.write(packetType, 2);
  writer_.write(messageType, 3);
  writer_.write(requestId, 4);
  writer_.write(servantName, 5);
  writer_.write(funcName, 6);
  writer_.write(buffer, 7);
  writer_.write(timeout, 8);
  writer_.write(context, 9);
  writer_.write(status, 10);

  const size_t header_length = writer_.size();
  out.resize(header_length + 4);
  // The prefix counts its own 4 bytes: a 100-byte header gives 104.
  const uint32_t prefix = port::HostToNet32(static_cast<uint32_t>(header_length + 4));
  std::memcpy(out.data(), &prefix, sizeof(prefix));
  std::memcpy(out.data() + 4, writer_.data(), header_length);
}

void TupPacket::decode(const char* data, size_t length) {
  tup_detail::ReadHeader(reader_, data, length, *this);
  tup_detail::ReadTable(reader_, *this, data2_, data3_);
}
