/*
 * Serialises a value through dump with indent -1, since 0 would still break lines.
 */
#include "json/json_text.h"

namespace LocalJsonStruct {

std::string DumpCompact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

}  // namespace LocalJsonStruct
