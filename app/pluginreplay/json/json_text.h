// The JSON library's compact dump of a value, which the answers' writer (json_writer.h)
// reproduces byte for byte on valid UTF-8: no indentation, no line breaks, no space after
// ':' or ',', characters beyond ASCII kept as UTF-8 bytes, and the strict error policy,
// so a string that is not valid UTF-8 raises nlohmann::json::type_error 316.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace LocalJsonStruct {

std::string DumpCompact(const nlohmann::json& value);

}  // namespace LocalJsonStruct
