#include "json/json_text.h"

namespace LocalJsonStruct {

std::string DumpCompact(const nlohmann::json& value, bool& replaced) {
  // The strict pass costs nothing extra on valid text, and only a text that raises in it
  // is written a second time, repaired.
  try {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::type_error& error) {
    if (error.id != 316) throw;
  }
  replaced = true;
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace LocalJsonStruct
