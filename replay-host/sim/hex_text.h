// Bytes written as hex, the way they are found in logs, dumps and scenarios.
//
// The text is read line by line; each line gives the bytes at its end, so a log line's
// prefix (its time, level, component and message up to the bytes) is passed over:
//  - A byte is two hex digits; bytes may stand apart (00 0A 10) or together (000A10),
//    each group may carry a "0x" or "0X" prefix (0x00, 0x0A), and commas between groups
//    are blanks (0x00, 0x0A, as in a C array).
//  - The bytes of a line are the groups after its last ": ", "] " or "= ", and all of
//    them must be hex; a line without such a separator gives the run of hex groups at
//    its end, and whatever stands before that run is its prefix. A word of the prefix
//    that happens to be hex ("cafe", "12") just before the bytes is taken for bytes;
//    a separator after it avoids that.
//  - A line that ends without hex digits (no bytes after its separator, a log line with
//    no bytes) is an error, so that bytes cut off the end of a line are never lost
//    unnoticed; blank lines are passed over.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The bytes, or nullopt with `error` set to the line (counted from 1) and what is wrong.
std::optional<std::vector<char>> ParseHexText(std::string_view text, std::string* error);

// "0A 00 FF": every byte as two upper-case digits, one blank between bytes.
std::string HexOf(const char* data, size_t size);

}  // namespace sim
