// The JSON writer against the JSON library's compact dump of the same value, byte for
// byte, with the library's replacing error handler as the reference; the writer's
// `replaced` must say whether the library's strict dump raised.
//
// Input:
//   byte 0   the kind of value, modulo 10: the eight records (LivingInfo,
//            RealTimePlaybackInfo, BarrageListItem, BarrageThermodynamicInfo,
//            HighlightListItem, HighlightReplayInfo, AllReplayInfo, UpdateReplayInfo),
//            then the all-replay-info and update-replay-info documents
//   the rest feeds the record maker of tests/support/record_maker.h (strings, numbers,
//   list lengths up to 64); past the end every byte reads 0.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "json/documents.h"
#include "json/json_writer.h"
#include "json/result_records.h"
#include "record_maker.h"

namespace {

using nlohmann::json;
using namespace LocalJsonStruct;

template <class Value>
void Compare(const Value& value) {
  const json tree(value);
  const std::string expected = tree.dump(-1, ' ', false, json::error_handler_t::replace);
  bool strict_raised = false;
  try {
    (void)tree.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::type_error& e) {
    FUZZ_CHECK(e.id == 316);
    strict_raised = true;
  }
  bool replaced = false;
  const std::string text = WriteCompact(value, replaced).str();
  FUZZ_CHECK(text == expected);
  FUZZ_CHECK(replaced == strict_raised);
}

}  // namespace

FUZZ_TARGET(data, size) {
  size_t pos = 0;
  auto next = [data, size, &pos] { return pos < size ? data[pos++] : uint8_t{0}; };
  auto maker = testsupport::MakeRecordMaker(next, 64);
  switch (maker.Byte() % 10) {
    case 0: Compare(maker.Make<LivingInfo>()); break;
    case 1: Compare(maker.Make<RealTimePlaybackInfo>()); break;
    case 2: Compare(maker.Make<BarrageListItem>()); break;
    case 3: Compare(maker.Make<BarrageThermodynamicInfo>()); break;
    case 4: Compare(maker.Make<HighlightListItem>()); break;
    case 5: Compare(maker.Make<HighlightReplayInfo>()); break;
    case 6: Compare(maker.Make<AllReplayInfo>()); break;
    case 7: Compare(maker.Make<UpdateReplayInfo>()); break;
    case 8: {
      const AllReplayInfo all = maker.Make<AllReplayInfo>();
      const std::string material_id = maker.Text();
      const auto type = maker.Number<uint32_t>();
      const auto seek_time_stamp = maker.Number<uint64_t>();
      const auto req_end_time = maker.Number<uint64_t>();
      Compare(AllReplayInfoDocument(all, material_id, type, seek_time_stamp, req_end_time));
      break;
    }
    default: {
      const UpdateReplayInfo update = maker.Make<UpdateReplayInfo>();
      const std::string material_id = maker.Text();
      const auto req_start_time = maker.Number<uint64_t>();
      const auto req_end_time = maker.Number<uint64_t>();
      Compare(UpdateReplayInfoDocument(update, material_id, req_start_time, req_end_time));
      break;
    }
  }
}
