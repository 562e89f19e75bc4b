// The one way result text is produced: no indentation, no line breaks, no space after
// ':' or ',', characters beyond ASCII kept as UTF-8 bytes, and the strict error policy,
// so a string that is not valid UTF-8 raises nlohmann::json::type_error 316 instead of
// going out damaged.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace LocalJsonStruct {

std::string DumpCompact(const nlohmann::json& value);

}  // namespace LocalJsonStruct
