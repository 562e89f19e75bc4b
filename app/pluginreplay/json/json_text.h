// The one way result text is produced: no indentation, no line breaks, no space after
// ':' or ',', characters beyond ASCII kept as UTF-8 bytes. A string that is not valid
// UTF-8 does not lose the answer: each invalid sequence becomes U+FFFD, one maximal
// subpart at a time (E0 A0 41 gives U+FFFD U+0041), exactly as the JSON library's
// replacing error handler writes it, and `replaced` says so; valid text comes out byte
// for byte as it went in.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace LocalJsonStruct {

// `replaced` is set true when an invalid sequence was replaced, and left alone otherwise.
std::string DumpCompact(const nlohmann::json& value, bool& replaced);

}  // namespace LocalJsonStruct
