// The JCE reader over every response struct and the barrage-soaring payload. The first
// byte picks the message and whether it is read as a bare body or as a struct field.
// Only taf::JceDecodeException may escape a decode; whatever decodes must re-encode to
// bytes that decode to the same encoding again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "catalogue.h"
#include "fuzz_check.h"
#include "protocol/jce_reader.h"
#include "protocol/jce_writer.h"
#include "protocol/live_expand_info.h"
#include "protocol/messages.h"

namespace {

template <class T>
std::string Encode(const T& value, bool as_field) {
  taf::JceWriter writer;
  if (as_field) {
    writer.write(value, 0);
  } else {
    value.writeTo(writer);
  }
  return std::string(writer.data(), writer.size());
}

template <class T>
void Decode(T& value, const char* data, size_t size, bool as_field) {
  taf::JceReader reader(data, size);
  if (as_field) {
    reader.read(value, 0, true);
  } else {
    value.readFrom(reader);
  }
}

template <class T>
void Run(const char* data, size_t size, bool as_field) {
  T value;
  try {
    Decode(value, data, size, as_field);
  } catch (const taf::JceDecodeException&) {
    return;
  }
  const std::string first = Encode(value, as_field);
  T again;
  Decode(again, first.data(), first.size(), as_field);  // must not throw
  FUZZ_CHECK(Encode(again, as_field) == first);
}

}  // namespace

FUZZ_TARGET(bytes, size) {
  if (size == 0) return;
  const auto* data = reinterpret_cast<const char*>(bytes + 1);
  const size_t length = size - 1;
  const bool as_field = (bytes[0] & 0x80) != 0;
  // The low bits pick the response of one of the plug-in's calls, or the pushed payload.
  using replay::catalogue::kServiceCallCount;
  const size_t pick = (bytes[0] & 0x7F) % (kServiceCallCount + 1);
  if (pick == kServiceCallCount) {
    Run<ZELK::LiveExpandInfo>(data, length, as_field);
  } else {
    replay::catalogue::VisitServiceCall(pick, [&](const auto& call) {
      Run<typename std::decay_t<decltype(call)>::Response>(data, length, as_field);
    });
  }
}
