#include "protocol/tup_packet.h"

#include <cstring>

#include "port/port.h"

void TupPacket::encode(std::vector<char>& out) {
  if (servantName.empty()) throw std::runtime_error("ServantName must not be empty");
  if (funcName.empty()) throw std::runtime_error("FuncName must not be empty");

  writer_.reset();
  if (version == 3) {
    writer_.write(data3_, 0);
  } else {
    writer_.write(data2_, 0);
  }
  buffer.assign(writer_.data(), writer_.data() + writer_.size());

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
  const uint32_t prefix = port::HostToNet32(static_cast<uint32_t>(header_length + 4));
  std::memcpy(out.data(), &prefix, sizeof(prefix));
  std::memcpy(out.data() + 4, writer_.data(), header_length);
}

void TupPacket::decode(const char* data, size_t length) {
  if (length < 4) throw std::runtime_error("packet length too short");
  // The prefix is not trusted: the delivered length is what bounds the header.
  reader_.setBuffer(data + 4, length - 4);
  reader_.read(version, 1, true);
  reader_.read(packetType, 2, false);
  reader_.read(messageType, 3, false);
  reader_.read(requestId, 4, true);
  reader_.read(servantName, 5, true);
  reader_.read(funcName, 6, true);
  reader_.read(buffer, 7, true);
  reader_.read(timeout, 8, false);
  reader_.read(context, 9, false);
  reader_.read(status, 10, false);

  reader_.setBuffer(buffer.data(), buffer.size());
  if (version == 3) {
    data3_.clear();
    reader_.read(data3_, 0, true);
  } else {
    data2_.clear();
    reader_.read(data2_, 0, true);
  }
}
