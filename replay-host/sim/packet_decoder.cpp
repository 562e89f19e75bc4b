/*
 * Turns captured bytes into a JSON tree of fields with offsets, tags and values, and renders that
 * tree as text. DecodeBytes chooses between a TUP packet, a single struct and raw fields from the
 * requested type and the first bytes. Known structs go through the reader wrapped in Traced, which
 * finds its place in the tree through the thread's current Trace, so a TraceScope must exist
 * before fields are read; unknown fields are skipped on a copy of the reader, then read raw.
 * Decoding faults are stored under "stopped", and an untraced second read gives the "verdict".
 */
#include "sim/packet_decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "catalogue.h"
#include "port/port.h"
#include "protocol/jce_fields.h"
#include "protocol/jce_reader.h"
#include "protocol/live_expand_info.h"
#include "protocol/messages.h"
#include "protocol/service_call.h"
#include "protocol/tup_packet.h"
#include "sim/hex_text.h"
#include "sim/timeline_layout.h"

namespace sim {

namespace {

using Node = DecodeTree;

// ---- The tree being built ------------------------------------------------------------

// One decode: the input (for offsets) and the nodes now open, innermost last, with the
// label each adds to the path of a fault. A node stays open while its bytes are read,
// and an exception leaves it open, so the fault's place is the open path. Only the
// innermost open node's list ever grows, so pointers to the open nodes stay valid.
class Trace {
 public:
  // Keeps only the pointer, so the input must stay in place while the trace is used.
  Trace(const char* data, size_t size) : data_(data), size_(size) {}

  // The offset in the input of where the reader stands, `back` bytes before it; null
  // for bytes the reader holds as a copy (a byte list sent as a List of Char).
  Node OffsetOf(const taf::JceReader& reader, size_t back = 0) const {
    // The position is capped at the reader's size, so the pointer stays within its data or one
    // past it. With `back` 1, a reader that has taken a head byte at offset 20 stands at 21 and
    // gives 20.
    const char* at = reader.data() + std::min(reader.position(), reader.size());
    if (reader.data() == nullptr || at < data_ + back || at > data_ + size_) return nullptr;
    return static_cast<uint64_t>(at - back - data_);
  }
  // The end of the input counts as inside, so an empty view placed after the last byte gets the
  // input's size as its offset.
  Node OffsetOf(const char* at) const {
    if (at == nullptr || at < data_ || at > data_ + size_) return nullptr;
    return static_cast<uint64_t>(at - data_);
  }

  // Nodes and labels grow and shrink together, one label for each open node. The node is not owned
  // and must outlive its time on the path.
  void Open(Node* node, std::string label) {
    open_.push_back(node);
    labels_.push_back(std::move(label));
  }
  void Close() {
    open_.pop_back();
    labels_.pop_back();
  }
  Node* Innermost() const { return open_.back(); }
  // Joins the labels from the outside in. Empty ones, such as the root's, are skipped, and an
  // index is attached without a separator: "", "items", "[2]", "name" gives items[2] > name.
  std::string Path() const {
    std::string out;
    for (const std::string& label : labels_) {
      if (label.empty()) continue;
      out += (out.empty() || label.front() == '[' ? "" : " > ") + label;
    }
    return out;
  }
  // Clears the nodes a fault left open before the next read. Whoever needs Path() has to take it
  // first.
  void Reset() {
    open_.clear();
    labels_.clear();
  }

  // The decode under way; the reader creates list elements itself, so they find it here.
  static Trace*& Current() {
    // One pointer per thread, so decodes on different threads do not mix. It is null until a
    // TraceScope sets it, so the field readers may only run inside one.
    static thread_local Trace* current = nullptr;
    return current;
  }

 private:
  const char* data_;
  size_t size_;
  std::vector<Node*> open_;
  std::vector<std::string> labels_;
};

// Makes `trace` the current one for as long as it lives.
class TraceScope {
 public:
  // Puts the previous trace back on destruction, after an exception too, so scopes can nest. A
  // copy would restore the outer trace too early, hence the deleted copy operations.
  explicit TraceScope(Trace& trace) : outer_(Trace::Current()) { Trace::Current() = &trace; }
  ~TraceScope() { Trace::Current() = outer_; }
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

 private:
  Trace* outer_;
};

// The table is indexed by the wire type, 0 for Char up to 13 for SimpleList, so its order must not
// change.
const char* KindName(uint8_t type) {
  static const char* const kNames[] = {"Char",   "Short",  "Int32", "Int64",       "Float",     "Double",
                                       "String1", "String4", "Map",  "List",        "StructBegin", "StructEnd",
                                       "ZeroTag", "SimpleList"};
  return type < 14 ? kNames[type] : type == 14 ? "type 14" : "type 15";
}

struct Head {
  bool ok = false;
  uint8_t type = 0;
  uint8_t tag = 0;
};

// Looks at the next head without moving the reader. `ok` stays false both at the end of the data
// and for a head that cannot be read; reporting the latter is left to the next real read.
Head PeekHead(const taf::JceReader& reader) {
  Head head;
  if (reader.remaining() == 0) return head;
  try {
    reader.peekHead(head.type, head.tag);
    head.ok = true;
  } catch (const taf::JceDecodeException&) {
  }
  return head;
}

// The nesting limit can arrive through the same catch as other faults, so the start of its text is
// what tells it apart. Changing that wording in the reader would break this test.
bool IsTooDeep(const std::exception& e) { return std::string_view(e.what()).rfind("nesting too deep", 0) == 0; }

// ---- Raw fields: by tag and kind, as the reader skips them ---------------------------

template <class T>
T BigEndian(const char* bytes) {
  // Folds the bytes high-order first into an integer and then copies its bits: 3F 80 00 00 becomes
  // 0x3F800000, which as a float is 1.0. T has to be float or double.
  uint8_t raw[sizeof(T)];
  std::memcpy(raw, bytes, sizeof(T));
  uint64_t value = 0;
  for (uint8_t b : raw) value = (value << 8) | b;
  if constexpr (sizeof(T) == 4) {
    const auto bits = static_cast<uint32_t>(value);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  } else {
    double d;
    std::memcpy(&d, &value, sizeof d);
    return d;
  }
}

// Reads one field, head and payload, that the reader has already skipped once without
// fault (so this cannot fail), into `node`.
void ReadRaw(taf::JceReader& reader, Node& node, const Trace& trace) {
  // Containers and structs call this again for each part, and each call leaves the reader just
  // past its field. The earlier skip bounds the depth, as it fails on nesting beyond the limit.
  const Head head = PeekHead(reader);
  node["kind"] = KindName(head.type);
  switch (head.type) {
    case taf::JceType::ZeroTag:
    case taf::JceType::Char:
    case taf::JceType::Short:
    case taf::JceType::Int32:
    case taf::JceType::Int64: {
      // One 64-bit read covers the four integer widths, and a ZeroTag, which has no payload, comes
      // out as 0.
      int64_t value = 0;
      reader.read(value, head.tag, true);
      node["value"] = value;
      break;
    }
    case taf::JceType::Float:
    case taf::JceType::Double: {
      const size_t width = head.type == taf::JceType::Float ? 4 : 8;
      char bytes[8];
      uint8_t type = 0;
      uint8_t tag = 0;
      // The payload is peeked from behind the head, so the reader has not moved yet; readHead and
      // skipField below then step over the field.
      const size_t head_length = reader.peekHead(type, tag);
      reader.peekBuf(bytes, width, head_length);
      node["value"] = width == 4 ? static_cast<double>(BigEndian<float>(bytes)) : BigEndian<double>(bytes);
      reader.readHead(type, tag);
      reader.skipField(type, tag);
      break;
    }
    case taf::JceType::String1:
    case taf::JceType::String4: {
      std::string_view text;
      reader.read(text, head.tag, true);
      node["value"] = std::string(text);
      break;
    }
    case taf::JceType::SimpleList: {
      taf::JceByteView bytes;
      reader.read(bytes, head.tag, true);
      node["bytes"] = bytes.size();
      node["hex"] = HexOf(bytes.data(), bytes.size());
      break;
    }
    case taf::JceType::List:
    case taf::JceType::Map: {
      uint8_t type = 0;
      uint8_t tag = 0;
      reader.readHead(type, tag);
      // The count is itself an integer field at tag 0. The elements, or the keys and values,
      // follow it, each with a head of its own.
      int32_t count = 0;
      reader.read(count, 0, true);
      node["count"] = count;
      if (type == taf::JceType::List) {
        Node& elements = node["elements"] = Node::array();
        for (int32_t i = 0; i < count; ++i) {
          Node element{{"offset", trace.OffsetOf(reader)}};
          ReadRaw(reader, element, trace);
          elements.push_back(std::move(element));
        }
      } else {
        // Each round reads two fields, so a count of 3 covers six. A list of pairs keeps the wire
        // order, and also duplicate keys and keys that are not strings.
        Node& entries = node["entries"] = Node::array();
        for (int32_t i = 0; i < count; ++i) {
          Node key{{"offset", trace.OffsetOf(reader)}};
          ReadRaw(reader, key, trace);
          Node value{{"offset", trace.OffsetOf(reader)}};
          ReadRaw(reader, value, trace);
          entries.push_back(Node{{"key", std::move(key)}, {"value", std::move(value)}});
        }
      }
      break;
    }
    case taf::JceType::StructBegin: {
      uint8_t type = 0;
      uint8_t tag = 0;
      reader.readHead(type, tag);
      Node& fields = node["fields"] = Node::array();
      // The loop only looks at the StructEnd, so the readHead after it must consume it; otherwise
      // the enclosing struct would take it for its own end.
      for (Head inner = PeekHead(reader); inner.ok && inner.type != taf::JceType::StructEnd; inner = PeekHead(reader)) {
        Node field{{"offset", trace.OffsetOf(reader)}, {"tag", inner.tag}};
        ReadRaw(reader, field, trace);
        fields.push_back(std::move(field));
      }
      reader.readHead(type, tag);  // the StructEnd
      break;
    }
    default: break;
  }
}

// The state of one struct's fields while they are read.
struct StructState {
  explicit StructState(Node* node) : node(node) {}
  Node* node;                    // its node, holding "fields"
  std::vector<std::string> absent;
  bool blocked = false;          // a field could not be parsed: nothing further is found
};

// The fields before the next known one (tag below `tag`), which the reader passes over,
// as raw nodes. A field that cannot be parsed ends the search as it ends the reader's:
// the known fields after it are then absent, and the struct's end meets the same fault.
void ReadUnknown(taf::JceReader& reader, StructState& state, int tag) {
  // Before known tag 5, with tags 2, 3 and 5 next, this stores 2 and 3 and stops with the reader
  // on 5. `tag` is an int so that callers can pass 256, above any 8-bit tag, to take everything up
  // to the StructEnd or the end of the data.
  Trace& trace = *Trace::Current();
  while (!state.blocked) {
    const Head head = PeekHead(reader);
    if (!head.ok || head.type == taf::JceType::StructEnd || head.tag >= tag) return;
    Node field{{"offset", trace.OffsetOf(reader)}, {"tag", head.tag}, {"kind", KindName(head.type)}, {"unknown", true}};
    // Skipping on a copy tries the whole field first: on a fault the real reader still stands at
    // the field's head, and on success it takes over the copy's position.
    taf::JceReader skipped = reader;
    try {
      uint8_t type = 0;
      uint8_t field_tag = 0;
      skipped.readHead(type, field_tag);
      skipped.skipField(type, field_tag);
    } catch (const taf::JceDecodeException& e) {
      if (IsTooDeep(e)) throw;  // the nesting limit fails the whole decode, for the reader too
      field["unreadable"] = e.what();
      (*state.node)["fields"].push_back(std::move(field));
      state.blocked = true;
      return;
    }
    // A second copy reads the same bytes again for their contents, so the real reader's position
    // depends on the skip alone.
    taf::JceReader raw = reader;
    ReadRaw(raw, field, trace);
    (*state.node)["fields"].push_back(std::move(field));
    reader = skipped;
  }
}

// ---- Known fields: the struct's field list, each read by the reader ------------------

using taf::HasFields;

// Declared ahead because Traced::readFrom calls it, and it comes back to Traced through ReadField
// and ReadMember for nested structs.
template <class S>
void ReadKnownFields(taf::JceReader& reader, S& value, Node& node);

// A struct read through the reader as the plug-in reads it (readStruct: its head, the
// nesting count, its defaults, its fields, then up to its end), its fields traced.
template <class S>
struct Traced {
  static std::string className() { return S::className(); }
  S value;

  void resetDefaults() { value.resetDefaults(); }
  void readFrom(taf::JceReader& reader) {
    Trace& trace = *Trace::Current();
    Node* node = trace.Innermost();
    // An "elements" key on the innermost node means ReadMember has prepared a list, so this struct
    // is one of its elements and needs a node of its own. Otherwise the open node is filled
    // directly.
    const bool element = node->contains("elements");
    if (element) {
      // A list element: its head (tag 0, one byte) is already read.
      Node& elements = (*node)["elements"];
      elements.push_back(Node{{"offset", trace.OffsetOf(reader, 1)}, {"kind", "StructBegin"}});
      node = &elements.back();
      trace.Open(node, "[" + std::to_string(elements.size() - 1) + "]");
    }
    ReadKnownFields(reader, value, *node);
    // Not reached when a field throws, which keeps the index in the path of the fault.
    if (element) trace.Close();
  }
};

// Text is copied into the tree, since the member may be a view into the input and the tree may
// outlive that.
Node ValueOf(std::string_view text) { return std::string(text); }
template <class I, std::enable_if_t<std::is_integral_v<I>, int> = 0>
Node ValueOf(I value) {
  // Widening gives all integer members one form in the tree; a bool becomes 0 or 1.
  return static_cast<int64_t>(value);
}
template <class Text>
Node ValueOf(const std::vector<Text>& texts) {
  Node out = Node::array();
  for (const Text& text : texts) out.push_back(std::string(text));
  return out;
}
template <class Text>
Node ValueOf(const std::map<Text, Text>& map) {
  Node out = Node::object();
  for (const auto& [key, value] : map) out[std::string(key)] = std::string(value);
  return out;
}

template <class M>
int32_t ReadMember(taf::JceReader& reader, Node& field, M& member, uint8_t tag, bool required) {
  // Picks the read by the member's type: a struct goes through Traced so that its fields fill
  // `field`, a byte view leaves only its length, and other types store their value. A result of 0
  // means the field was not there, and ReadField then removes the node.
  if constexpr (HasFields<M>::value) {
    Traced<M> traced;
    const int32_t got = reader.read(traced, tag, required);
    if (got != 0) member = std::move(traced.value);
    return got;
  } else if constexpr (std::is_same_v<M, taf::JceByteView>) {
    const int32_t got = reader.read(member, tag, required);
    if (got != 0) field["bytes"] = member.size();
    return got;
  } else {
    const int32_t got = reader.read(member, tag, required);
    if (got != 0) field["value"] = ValueOf(member);
    return got;
  }
}

template <class M>
int32_t ReadMember(taf::JceReader& reader, Node& field, std::vector<M>& member, uint8_t tag, bool required) {
  if constexpr (HasFields<M>::value) {
    // The empty array must be in place before the read, because the reader creates the elements
    // and Traced::readFrom looks for this key to add a node for each. The values are then moved
    // out of their wrappers into the plain vector.
    field["elements"] = Node::array();
    std::vector<Traced<M>> traced;
    const int32_t got = reader.read(traced, tag, required);
    if (got != 0) {
      member.clear();
      for (Traced<M>& element : traced) member.push_back(std::move(element.value));
      field["count"] = member.size();
    }
    return got;
  } else {
    const int32_t got = reader.read(member, tag, required);
    if (got != 0) field["value"] = ValueOf(member);
    return got;
  }
}

template <class M>
void ReadField(taf::JceReader& reader, StructState& state, uint8_t tag, const char* name, M& member,
               bool required) {
  Trace& trace = *Trace::Current();
  // Unknown fields go first, so the nodes keep the wire order and the reader stands at this field
  // if it is present.
  ReadUnknown(reader, state, tag);
  Node& fields = (*state.node)["fields"];
  // The node goes in before the read so that a fault inside the field still shows how far it got.
  // If the field is absent, the node is taken out again below.
  fields.push_back(Node{{"offset", trace.OffsetOf(reader)}, {"tag", tag}, {"name", name}});
  Node* field = &fields.back();
  const Head head = PeekHead(reader);
  // The kind is noted only when the next head carries this tag. A higher tag belongs to a later
  // field and means that this one is absent.
  if (head.ok && head.tag == tag && head.type != taf::JceType::StructEnd) (*field)["kind"] = KindName(head.type);
  trace.Open(field, name);
  const int32_t got = ReadMember(reader, *field, member, tag, required);
  trace.Close();
  if (got == 0) {
    // The node is still the last in the list, because nested reads add only to their own nodes.
    fields.erase(fields.end() - 1);
    state.absent.emplace_back(name);
  }
}

template <class S>
void ReadKnownFields(taf::JceReader& reader, S& value, Node& node) {
  node["fields"] = Node::array();
  StructState state(&node);
  // Visits must come in rising tag order. ReadField treats tags below its own as unknown, so
  // visiting tag 3 before tag 1 would file tag 1 as unknown and afterwards list it as absent.
  S::visitFields(value, [&](uint8_t tag, const char* name, auto& member) {
    ReadField(reader, state, tag, name, member, false);
  });
  // Takes the fields after the last known one. The StructEnd, if there is one, is left for whoever
  // read the struct's head.
  ReadUnknown(reader, state, 256);
  if (!state.absent.empty()) node["absent"] = state.absent;
}

// ---- The types a body can be read as ------------------------------------------------

template <class T>
struct TypeTag {
  using Type = T;
};

// Without a dot, rfind gives npos, and npos + 1 wraps to 0, so the whole name comes back;
// "a.b.Info" gives "Info".
std::string ShortName(const std::string& name) { return name.substr(name.rfind('.') + 1); }

// Calls visit(name, TypeTag<T>) for every type `type` may name.
template <class Visit>
void ForEachType(Visit&& visit) {
  // The type travels as a TypeTag argument, so a visitor has to compile for every struct in the
  // catalogue and not just for the one wanted. A struct used by two calls is visited twice.
  replay::catalogue::ForEachServiceCall([&](const auto& call) {
    using Call = std::decay_t<decltype(call)>;
    visit(Call::Request::className(), TypeTag<typename Call::Request>{});
    visit(Call::Response::className(), TypeTag<typename Call::Response>{});
  });
  visit(std::string("LiveExpandInfo"), TypeTag<ZELK::LiveExpandInfo>{});
}

// Calls f(TypeTag<T>) for the type `name` names (full or last part); false for none.
template <class F>
bool WithType(const std::string& name, F&& f) {
  // The first match wins and `found` blocks later ones, so f runs at most once, even when two full
  // names end in the same part.
  bool found = false;
  ForEachType([&](const std::string& type_name, auto tag) {
    if (!found && (name == type_name || name == ShortName(type_name))) {
      found = true;
      f(tag);
    }
  });
  return found;
}

// ---- Reading a whole input -----------------------------------------------------------

// What stopped the reader: where it stood, the open path and its text.
void Stopped(Node& tree, const Trace& trace, const Node& offset, const std::exception& e) {
  // Needs the path as the fault left it, so it must run before trace.Reset(). Later steps test for
  // this key to know that decoding ended early.
  tree["stopped"] = Node{{"offset", offset}, {"at", trace.Path()}, {"reason", e.what()}};
}

// Bytes left after what was read, where the plug-in's reader never looks.
void Unread(Node& tree, const taf::JceReader& reader, const Trace& trace) {
  if (reader.remaining() == 0) return;
  const char* at = reader.data() + reader.position();
  // At most 64 bytes are shown: with 100 left, "bytes" is 100 and "hex" has the first 64 followed
  // by " ...".
  tree["unread"] = Node{{"offset", trace.OffsetOf(reader)}, {"bytes", reader.remaining()},
                        {"hex", HexOf(at, std::min<size_t>(reader.remaining(), 64)) +
                                    (reader.remaining() > 64 ? " ..." : "")}};
}

// A struct value, as a packet attribute carries it (tag 0) or as a bare field sequence.
template <class T>
void ReadStructInto(taf::JceReader& reader, Node& node, Node& tree, Trace& trace, bool wrapped) {
  trace.Reset();
  // The empty label keeps the root out of the path. `node` must not hold an "elements" key here,
  // or Traced would take the value for a list element.
  trace.Open(&node, "");
  try {
    // A wrapped value has a struct head, so the reader handles head and end and calls
    // Traced::readFrom. A bare one has none, and its fields are read directly.
    if (wrapped) {
      Traced<T> traced;
      reader.read(traced, 0, true);
    } else {
      T value;
      ReadKnownFields(reader, value, node);
    }
    trace.Reset();
  } catch (const std::exception& e) {
    Stopped(tree, trace, trace.OffsetOf(reader), e);
    trace.Reset();
  }
}

// A field sequence without a struct to name its fields.
void ReadRawInto(taf::JceReader& reader, Node& node, Node& tree, Trace& trace) {
  trace.Reset();
  trace.Open(&node, "");
  node["fields"] = Node::array();
  StructState state(&node);
  try {
    ReadUnknown(reader, state, 256);
    // ReadUnknown reports a field it cannot parse through `blocked` and not by throwing, so it is
    // turned into a stop here. The nesting limit does throw and reaches the catch below.
    if (state.blocked) {
      // Without a struct there is nothing after a field that cannot be parsed.
      const Node& last = node["fields"].back();
      tree["stopped"] = Node{{"offset", last["offset"]}, {"at", trace.Path()}, {"reason", last["unreadable"]}};
    }
  } catch (const std::exception& e) {
    Stopped(tree, trace, trace.OffsetOf(reader), e);
  }
  trace.Reset();
}

// The plug-in's own reading of a struct value (a push's payload is read bare).
template <class T>
Node VerdictOfValue(const char* data, size_t size, bool wrapped, const std::string& of) {
  // Uses a fresh reader and the plain struct, so nothing the tracing did affects the outcome.
  // Bytes left over after the value are not checked here.
  Node verdict{{"of", of}};
  try {
    taf::JceReader reader(data, size);
    T value;
    if (wrapped) {
      reader.read(value, 0, true);
    } else {
      value.readFrom(reader);
    }
    verdict["reads"] = true;
  } catch (const std::exception& e) {
    verdict["reads"] = false;
    verdict["error"] = e.what();
  }
  return verdict;
}

// The TUP header as the plug-in reads it (tup_detail::ReadHeader): the same fields, tags
// and required ones, with views into the packet.
using HeaderViews = tup_detail::Header<std::string_view, taf::JceByteView, std::map<std::string_view, std::string_view>>;

// The fields go by rising tag, as ReadUnknown needs. The last argument tells the reader whether
// the field is required.
void ReadHeaderFields(taf::JceReader& reader, HeaderViews& header, Node& node) {
  node["fields"] = Node::array();
  StructState state(&node);
  ReadField(reader, state, 1, "version", header.version, true);
  ReadField(reader, state, 2, "packetType", header.packetType, false);
  ReadField(reader, state, 3, "messageType", header.messageType, false);
  ReadField(reader, state, 4, "requestId", header.requestId, true);
  ReadField(reader, state, 5, "servantName", header.servantName, true);
  ReadField(reader, state, 6, "funcName", header.funcName, true);
  ReadField(reader, state, 7, "buffer", header.buffer, true);
  ReadField(reader, state, 8, "timeout", header.timeout, false);
  ReadField(reader, state, 9, "context", header.context, false);
  ReadField(reader, state, 10, "status", header.status, false);
  ReadUnknown(reader, state, 256);
  if (!state.absent.empty()) node["absent"] = state.absent;
}

// The plug-in's verdict on a packet: a reply as every reply handler decodes it, a
// request as the back-end reads it.
template <class T>
Node VerdictOfPacket(const char* data, size_t size, const std::string& attribute, const std::string& of) {
  Node verdict{{"of", of}};
  try {
    // Only a reply yields a return code, kept as "ret_code". Both branches decode the packet again
    // from its first byte, length prefix included.
    if (attribute == "tRsp") {
      T response;
      verdict["ret_code"] = DecodeTupResponse(response, data, size);
    } else {
      TupPacket packet;
      packet.decode(data, size);
      T request;
      packet.get(attribute, request);
    }
    verdict["reads"] = true;
  } catch (const std::exception& e) {
    verdict["reads"] = false;
    verdict["error"] = e.what();
  }
  return verdict;
}

// The struct an attribute's value is: `type`, else the catalogue's request ("tReq") or
// response ("tRsp") of the packet's function; empty for none.
std::string BodyType(const std::string& type, std::string_view servant, std::string_view function,
                     std::string_view attribute) {
  if (!type.empty()) return type;
  std::string out;
  // Servant and function must both match. The walk goes on after a match, so with two matching
  // entries the later one decides, unlike in WithType.
  replay::catalogue::ForEachServiceCall([&](const auto& call) {
    using Call = std::decay_t<decltype(call)>;
    if (servant != call.servant || function != call.function) return;
    if (attribute == "tReq") out = Call::Request::className();
    if (attribute == "tRsp") out = Call::Response::className();
  });
  return out;
}

void DecodeAttribute(Node& attribute, const char* data, size_t size, const std::string& struct_type, Node& tree,
                     Trace& trace) {
  // "raw" and names that match no type are read as raw fields. With no struct type, the wire type
  // int32 gives a single number, and any other or missing wire type is read raw as well.
  taf::JceReader reader(data, size);
  const std::string wire_type = attribute.value("type", "");
  if (struct_type == "raw") {
    ReadRawInto(reader, attribute, tree, trace);
  } else if (struct_type.empty() && wire_type == "int32") {
    trace.Reset();
    trace.Open(&attribute, attribute.value("name", ""));
    try {
      int32_t value = 0;
      reader.read(value, 0, true);
      attribute["value"] = value;
      trace.Reset();
    } catch (const std::exception& e) {
      Stopped(tree, trace, trace.OffsetOf(reader), e);
      trace.Reset();
    }
  } else if (struct_type.empty() || !WithType(struct_type, [&](auto tag) {
               using T = typename decltype(tag)::Type;
               // The read happens inside the condition: when the name is known this callback does
               // the work, and the branch's body is only the fallback to raw.
               attribute["struct"] = struct_type;
               ReadStructInto<T>(reader, attribute, tree, trace, true);
             })) {
    ReadRawInto(reader, attribute, tree, trace);
  }
  // A stop already says where reading ended, so leftover bytes are reported only for a value that
  // was read through.
  if (!tree.contains("stopped")) Unread(attribute, reader, trace);
}

Node DecodePacket(const char* data, size_t size, const std::string& type, Trace& trace) {
  Node tree{{"bytes", size}, {"kind", "tup"}};
  uint32_t prefix = 0;
  // Needs at least 4 bytes, which LooksLikePacket has checked. The prefix is in network order, so
  // 00 00 00 2A is 42; it is recorded here and need not match the size.
  std::memcpy(&prefix, data, sizeof prefix);
  tree["length_prefix"] = port::NetToHost32(prefix);
  tree["fields"] = Node::array();
  HeaderViews header;
  // Fields start after the 4-byte prefix, but the trace covers the whole input, so the first one
  // is shown at offset 4.
  taf::JceReader reader(data + 4, size - 4);
  trace.Open(&tree, "");
  try {
    ReadHeaderFields(reader, header, tree);
    trace.Reset();
  } catch (const std::exception& e) {
    // A faulty header leaves no table to go on with, so the tree is returned with the fields so
    // far and no verdict.
    Stopped(tree, trace, trace.OffsetOf(reader), e);
    trace.Reset();
    return tree;
  }
  Unread(tree, reader, trace);

  // The attribute table, read whole as the plug-in reads it.
  Node* buffer = nullptr;
  // Searched by name, as unknown fields may stand between the known ones and shift the position.
  for (Node& field : tree["fields"]) {
    if (field.value("name", "") == "buffer") buffer = &field;
  }
  Node& attributes = (*buffer)["attributes"] = Node::array();
  (*buffer)["table_version"] = header.version == 3 ? 3 : 2;
  // table2 leads from name to type name to bytes, table3 straight from name to bytes, which is why
  // only attributes from table2 get a "type".
  std::map<std::string_view, std::map<std::string_view, taf::JceByteView>> table2;
  std::map<std::string_view, taf::JceByteView> table3;
  taf::JceReader table_reader;
  trace.Open(buffer, "buffer");
  try {
    tup_detail::ReadTable(table_reader, header, table2, table3);
    trace.Reset();
  } catch (const std::exception& e) {
    Stopped(tree, trace, trace.OffsetOf(table_reader), e);
    trace.Reset();
    return tree;
  }
  for (const auto& [name, types] : table2) {
    for (const auto& [type_name, bytes] : types) {
      attributes.push_back(Node{{"offset", trace.OffsetOf(bytes.data())}, {"name", std::string(name)},
                                {"type", std::string(type_name)}, {"bytes", bytes.size()}});
    }
  }
  for (const auto& [name, bytes] : table3) {
    attributes.push_back(Node{{"offset", trace.OffsetOf(bytes.data())}, {"name", std::string(name)},
                              {"bytes", bytes.size()}});
  }
  // Each value, in the order of the table.
  size_t index = 0;
  // Walks both maps in the same order as the loops that filled `attributes`, and the two must stay
  // in step. With names "" and "tRsp" in table2, one type each, 0 gives the bytes of "" and 1
  // those of "tRsp". The empty view is static so that the returned reference outlives the call.
  const auto value_of = [&](size_t i) -> const taf::JceByteView& {
    size_t at = 0;
    for (const auto& [name, types] : table2) {
      for (const auto& [type_name, bytes] : types) {
        if (at++ == i) return bytes;
      }
    }
    for (const auto& [name, bytes] : table3) {
      if (at++ == i) return bytes;
    }
    static const taf::JceByteView none;
    return none;
  };
  std::string body_attribute;
  std::string body_type;
  for (Node& attribute : attributes) {
    const std::string name = attribute.value("name", "");
    // An unnamed attribute gets no struct type even when `type` is given, so one of wire type
    // int32 is still read as a number.
    const std::string struct_type =
        name.empty() ? std::string() : BodyType(type, header.servantName, header.funcName, name);
    const taf::JceByteView& bytes = value_of(index++);
    DecodeAttribute(attribute, bytes.data(), bytes.size(), struct_type, tree, trace);
    // Noted before the test for a stop, so a fault inside the body still gets a verdict, while a
    // stop before the body was reached leaves none.
    if ((name == "tReq" || name == "tRsp") && !struct_type.empty() && struct_type != "raw") {
      body_attribute = name;
      body_type = struct_type;
    }
    if (tree.contains("stopped")) break;
  }
  if (!body_type.empty()) {
    const std::string of = std::string(body_attribute == "tRsp" ? "reply" : "request") + " of " +
                           std::string(header.servantName) + "/" + std::string(header.funcName) + " as " + body_type;
    // A type name that matches nothing leaves the tree without a verdict.
    WithType(body_type, [&](auto tag) {
      using T = typename decltype(tag)::Type;
      if constexpr (std::is_same_v<T, ZELK::LiveExpandInfo>) {
        tree["verdict"] = VerdictOfValue<T>(data, size, false, of);
      } else {
        tree["verdict"] = VerdictOfPacket<T>(data, size, body_attribute, of);
      }
    });
  }
  return tree;
}

// Whether the bytes are a TUP packet: the prefix says their length, or it is followed by
// the header's first field, the version (an integer at tag 1).
bool LooksLikePacket(const char* data, size_t size) {
  // Room for the prefix and one more byte, as data[4] is read below.
  if (size < 5) return false;
  uint32_t prefix = 0;
  std::memcpy(&prefix, data, sizeof prefix);
  if (port::NetToHost32(prefix) == size) return true;
  // The head byte has the tag in its high half and the type in its low half: 0x10 (Char) and 0x1C
  // (ZeroTag) at tag 1 pass, 0x16 (String1) does not. This lets through a packet whose prefix
  // differs from the size, such as one cut short.
  const auto first = static_cast<uint8_t>(data[4]);
  return (first >> 4) == 1 && ((first & 0x0F) <= taf::JceType::Int32 || (first & 0x0F) == taf::JceType::ZeroTag);
}

Node DecodeStruct(const char* data, size_t size, const std::string& type, Trace& trace) {
  Node tree{{"bytes", size}, {"kind", "struct"}};
  taf::JceReader reader(data, size);
  // A packet attribute's value opens with the struct's head at tag 0; a push is bare.
  const bool wrapped = size > 0 && static_cast<uint8_t>(data[0]) == 0x0A;
  WithType(type, [&](auto tag) {
    using T = typename decltype(tag)::Type;
    if constexpr (std::is_same_v<T, ZELK::LiveExpandInfo>) {
      tree["type"] = "LiveExpandInfo";
      tree["kind"] = "push";
      // `tree` is both the node to fill and the place for a stop, so the struct's fields sit at
      // the top level.
      ReadStructInto<T>(reader, tree, tree, trace, false);
      tree["verdict"] = VerdictOfValue<T>(data, size, false, "push payload (messages 15047, 15048)");
    } else {
      tree["type"] = T::className();
      ReadStructInto<T>(reader, tree, tree, trace, wrapped);
      tree["verdict"] = VerdictOfValue<T>(data, size, wrapped, std::string(wrapped ? "value" : "fields") + " of " +
                                                                     T::className());
    }
  });
  // If no type matched, the reader has not moved and the whole input shows up as unread.
  if (!tree.contains("stopped")) Unread(tree, reader, trace);
  return tree;
}

}  // namespace

std::vector<std::string> DecodableTypes() {
  std::vector<std::string> out;
  ForEachType([&](const std::string& name, auto) { out.push_back(name); });
  out.emplace_back("raw");
  return out;
}

bool IsDecodableType(const std::string& type) {
  // An empty type is accepted because DecodeBytes then works out the form from the bytes.
  if (type.empty() || type == "raw") return true;
  return WithType(type, [](auto) {});
}

DecodeTree DecodeBytes(const char* data, size_t size, const std::string& type) {
  Trace trace(data, size);
  TraceScope scope(trace);
  // The order of the tests matters. "raw" overrides any guess, and a packet is recognised before
  // `type` is used, so there the type applies to its attributes and not to the whole input. The
  // guess from the first byte is only for input without a type.
  if (type == "raw") {
    Node tree{{"bytes", size}, {"kind", "raw"}};
    taf::JceReader reader(data, size);
    ReadRawInto(reader, tree, tree, trace);
    if (!tree.contains("stopped")) Unread(tree, reader, trace);
    return tree;
  }
  if (LooksLikePacket(data, size)) return DecodePacket(data, size, type, trace);
  if (!type.empty()) return DecodeStruct(data, size, type, trace);
  // A push: its first field is the list of moments (a List at tag 0).
  if (size > 0 && static_cast<uint8_t>(data[0]) == 0x09) return DecodeStruct(data, size, "LiveExpandInfo", trace);
  Node tree{{"bytes", size}, {"kind", "raw"}};
  taf::JceReader reader(data, size);
  ReadRawInto(reader, tree, tree, trace);
  if (!tree.contains("stopped")) Unread(tree, reader, trace);
  return tree;
}

// Bytes under "unread" do not count against it. A raw tree has no verdict and is whole when
// nothing stopped it.
bool DecodedWhole(const DecodeTree& tree) {
  if (tree.contains("stopped")) return false;
  return !tree.contains("verdict") || tree["verdict"].value("reads", false);
}

// ---- The text form -------------------------------------------------------------------

namespace {

// JSON quoting escapes control characters, and `replace` substitutes bytes that are not valid
// UTF-8, where the default handler would throw.
std::string Quoted(const Node& text) { return text.dump(-1, ' ', false, Node::error_handler_t::replace); }

std::string OffsetColumn(const Node& node) {
  // Right-aligned in 7 places plus two spaces, so 42 gets five spaces in front. The size test
  // keeps the unsigned subtraction from wrapping for longer offsets, which are printed in full.
  std::string offset = node.contains("offset") && node["offset"].is_number() ? std::to_string(node["offset"].get<uint64_t>())
                                                                               : std::string("?");
  return std::string(offset.size() < 7 ? 7 - offset.size() : 0, ' ') + offset + "  ";
}

// A time of the Unix era beside a field whose name says it is one.
std::string TimeNote(const Node& node) {
  const std::string name = node.value("name", "");
  if (name.find("Time") == std::string::npos && name.find("time") == std::string::npos) return {};
  if (!node.contains("value") || !node["value"].is_number_integer()) return {};
  const int64_t t = node["value"].get<int64_t>();
  // In seconds the bounds lie in 1973 and 2286. They drop names that match by chance, such as a
  // "timeout" of 3000, and times in milliseconds, such as 1700000000000.
  if (t < 100000000 || t > 10000000000) return {};
  return "  (" + layout::UtcDateTime(t) + ")";
}

// An empty result sends NodeText on to the container forms. An empty string value still gives two
// quote marks.
std::string ScalarText(const Node& node) {
  if (node.contains("value")) {
    const Node& value = node["value"];
    if (value.is_string() || value.is_structured()) return Quoted(value);
    return value.dump();
  }
  if (node.contains("hex")) return std::to_string(node.value("bytes", 0)) + " bytes: " + node["hex"].get<std::string>();
  return {};
}

// Declared ahead because it and ChildrenText call each other, going one level down the tree each
// time.
void NodeText(std::string& out, const Node& node, const std::string& indent, const std::string& label);

void ChildrenText(std::string& out, const Node& node, const std::string& indent) {
  if (node.contains("fields")) {
    for (const Node& field : node["fields"]) {
      // A known field reads like "4 requestId", an unknown one like "12 (Int32, unknown)".
      std::string label = std::to_string(field.value("tag", 0)) + " ";
      label += field.contains("name") ? field["name"].get<std::string>()
                                      : "(" + field.value("kind", std::string("?")) + ", unknown)";
      NodeText(out, field, indent, label);
    }
  }
  if (node.contains("elements")) {
    size_t i = 0;
    for (const Node& element : node["elements"]) NodeText(out, element, indent, "[" + std::to_string(i++) + "]");
  }
  if (node.contains("entries")) {
    for (const Node& entry : node["entries"]) {
      // The key becomes the label of its value, and the offset shown is the value's. A key that is
      // itself a container has no scalar text, which leaves the label empty.
      NodeText(out, entry["value"], indent, ScalarText(entry["key"]));
    }
  }
  if (node.contains("attributes")) {
    for (const Node& attribute : node["attributes"]) {
      std::string label = Quoted(attribute["name"]);
      if (attribute.contains("type")) label += " (" + attribute["type"].get<std::string>() + ")";
      NodeText(out, attribute, indent, label);
    }
  }
  if (node.contains("absent")) {
    std::string names;
    for (const Node& name : node["absent"]) names += (names.empty() ? "" : ", ") + name.get<std::string>();
    // Absent fields have no offset, so 9 spaces fill the column of 7 places and 2 spaces.
    out += std::string(9, ' ') + indent + "absent, at their defaults: " + names + "\n";
  }
  if (node.contains("unread")) {
    const Node& unread = node["unread"];
    out += OffsetColumn(unread) + indent + std::to_string(unread.value("bytes", 0)) +
           " byte(s) after the value, not read: " + unread.value("hex", "") + "\n";
  }
}

void NodeText(std::string& out, const Node& node, const std::string& indent, const std::string& label) {
  out += OffsetColumn(node) + indent + label;
  const std::string scalar = ScalarText(node);
  if (node.contains("unreadable")) {
    out += ": cannot be read: " + node["unreadable"].get<std::string>() + "\n";
    return;
  }
  // Nodes can hold several of these keys, so the order matters: the buffer has "bytes" and
  // "attributes", and an attribute read as a struct has "bytes" and "fields". Plain "bytes" must
  // come last.
  if (!scalar.empty() || (node.contains("value"))) {
    out += ": " + scalar + TimeNote(node) + "\n";
  } else if (node.contains("attributes")) {
    out += ": " + std::to_string(node.value("bytes", 0)) + " bytes, the attribute table (version " +
           std::to_string(node.value("table_version", 2)) + ")\n";
  } else if (node.contains("elements")) {
    out += ": list of " + std::to_string(node["elements"].size()) + "\n";
  } else if (node.contains("entries")) {
    out += ": map of " + std::to_string(node["entries"].size()) + "\n";
  } else if (node.contains("fields")) {
    // An attribute read as another struct than its type name says (--type) names it.
    const std::string as = node.value("struct", "");
    out += !as.empty() && as != node.value("type", "") ? ": read as " + as + "\n" : "\n";
  } else if (node.contains("bytes")) {
    out += ": " + std::to_string(node["bytes"].get<uint64_t>()) + " bytes\n";
  } else {
    out += "\n";
  }
  ChildrenText(out, node, indent + "  ");
}

}  // namespace

std::string DecodeTreeText(const DecodeTree& tree) {
  std::string out;
  const std::string kind = tree.value("kind", "raw");
  const std::string bytes = std::to_string(tree.value("bytes", 0)) + " bytes";
  if (kind == "tup") {
    const uint64_t prefix = tree.value("length_prefix", uint64_t{0});
    out += "TUP packet, " + bytes + ", length prefix " + std::to_string(prefix) +
           (prefix == tree.value("bytes", uint64_t{0}) ? "" : " (not the length of the input)") + "\n";
  } else if (kind == "push") {
    size_t moments = 0;
    // Adds up the elements of the top-level lists; a field without "elements" counts as 0.
    for (const Node& field : tree["fields"]) moments += field.contains("elements") ? field["elements"].size() : 0;
    out += "push payload of messages 15047 and 15048, " + bytes + ": " + std::to_string(moments) +
           " barrage-soaring moment(s)\n";
  } else if (kind == "struct") {
    out += tree.value("type", "") + ", " + bytes + "\n";
  } else {
    out += "raw fields, " + bytes + "\n";
  }
  ChildrenText(out, tree, "");
  if (tree.contains("stopped")) {
    const Node& stopped = tree["stopped"];
    // A null offset shows as "?", and a stop at the root has an empty path, so the "in" part is
    // left out.
    out += "stopped at byte " +
           (stopped["offset"].is_number() ? std::to_string(stopped["offset"].get<uint64_t>()) : std::string("?")) +
           (stopped.value("at", "").empty() ? std::string() : " (in " + stopped.value("at", "") + ")") + ": " +
           stopped.value("reason", "") + "\n";
  }
  // Can follow a "stopped" line, since a body that ended the traced read is still given a verdict.
  if (tree.contains("verdict")) {
    const Node& verdict = tree["verdict"];
    if (verdict.value("reads", false)) {
      out += "the plug-in reads it whole (" + verdict.value("of", "") + ")";
      if (verdict.contains("ret_code")) out += ", return code " + verdict["ret_code"].dump();
      out += "\n";
    } else {
      out += "the plug-in cannot read it (" + verdict.value("of", "") + "): " + verdict.value("error", "") + "\n";
    }
  }
  return out;
}

}  // namespace sim
