// Bytes from the wire as a tree of their fields, read by the plug-in's own JCE reader
// (protocol/jce_reader.h), so that what the tree shows is what the plug-in reads.
//
// What the bytes are is found out in this order:
//  - a TUP packet: a 4-byte length prefix that says the input's length, or a prefix
//    followed by the header's first field (tag 1, the version) when the packet is cut
//    short. The tree holds the header's ten fields, its attribute table and each
//    attribute's value as the struct its type name names: the catalogue's request or
//    response of the packet's servant and function ("tReq", "tRsp"), a 32-bit integer
//    (the return code "") or, with `type`, the struct that names;
//  - a barrage-soaring push (messages 15047, 15048): a bare field sequence whose first
//    field is a list at tag 0 (09), read as live expand info, its moments;
//  - else raw fields.
// With `type` the input is read as that struct (a TUP packet's body attributes too): its
// value as a packet attribute carries it (a struct field of tag 0, 0A ... 0B), else it
// is a bare field sequence like a push. "raw" reads raw fields whatever the bytes are.
//
// Fields the struct does not know are kept raw, by tag and kind (Int32, String1, List,
// ...), with their values, as the reader skips them; absent fields are listed by name
// (they keep their defaults). Every node carries the offset of its head in the input.
// Where the reader stopped, the tree says so: the offset, the path of fields and the
// reader's own text. Beside it the verdict of the plug-in's own decode of the same bytes
// (DecodeTupResponse for a reply, a request's packet as the back-end reads it, a push's
// payload), so the tree never claims more than the plug-in would read.
//
// The tree, as JSON (the text form is the same tree, indented):
//   {"bytes": N, "kind": "tup"|"push"|"struct"|"raw", "type"?: name,
//    "length_prefix"?: N, "fields": [node...], "unread"?: {"offset", "hex"},
//    "stopped"?: {"offset", "at", "reason"}, "verdict"?: {"of", "reads", "ret_code"?, "error"?}}
//   node: {"offset", "tag", "name"?, "kind"?, "unknown"?: true,
//          "value"? | "fields"?+"absent"? | "elements"? | "entries"? | "attributes"?,
//          "unreadable"?: reason}
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

using DecodeTree = nlohmann::ordered_json;

// The names `type` takes: the class names of the catalogue's request and response
// structs, each also by its last part ("GetLivingInfoRsp"), "LiveExpandInfo" and "raw".
std::vector<std::string> DecodableTypes();
// Whether `type` is one of them (or empty).
bool IsDecodableType(const std::string& type);

// The tree of the bytes; `type` empty: found out as above. Never raises for any bytes.
DecodeTree DecodeBytes(const char* data, size_t size, const std::string& type);

// Whether the reader read everything and the plug-in's decode agrees.
bool DecodedWhole(const DecodeTree& tree);

// The tree as indented text, one field a line with its offset in front.
std::string DecodeTreeText(const DecodeTree& tree);

}  // namespace sim
