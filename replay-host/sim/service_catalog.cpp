#include "sim/service_catalog.h"

#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "protocol/anchor_trans_record_messages.h"
#include "protocol/jce_reader.h"
#include "protocol/jce_writer.h"
#include "protocol/live_expand_info.h"
#include "protocol/living_info_messages.h"
#include "protocol/service_call.h"
#include "protocol/tup_packet.h"
#include "protocol/video_messages.h"
#include "sim/relative_time.h"
#include "sim/scenario_error.h"

namespace sim {

namespace {

using nlohmann::json;

// ---- Field lists: the JSON face of every message struct ----------------------------

template <class S, class M>
struct Field {
  const char* name;
  M S::*member;
};
template <class S, class M>
constexpr Field<S, M> MakeField(const char* name, M S::*member) {
  return {name, member};
}

template <class S>
struct Fields;  // specialised below for every struct that crosses the wire

#define SIM_FIELD(name) MakeField(#name, &T::name)
#define SIM_FIELDS(Type, ...)                                        \
  template <>                                                        \
  struct Fields<Type> {                                              \
    using T = Type;                                                  \
    static auto List() { return std::make_tuple(__VA_ARGS__); }      \
  }

SIM_FIELDS(ZELK::UserId, SIM_FIELD(uid), SIM_FIELD(text1), SIM_FIELD(text2), SIM_FIELD(text3),
           SIM_FIELD(text4), SIM_FIELD(number), SIM_FIELD(text6));
SIM_FIELDS(ZELK::GetLivingInfoReq, SIM_FIELD(userId), SIM_FIELD(field1), SIM_FIELD(field2),
           SIM_FIELD(presenterUid), SIM_FIELD(text4), SIM_FIELD(text5), SIM_FIELD(field6),
           SIM_FIELD(field7));
SIM_FIELDS(ZELK::GetLivingInfoRsp, SIM_FIELD(isLiving), SIM_FIELD(detail), SIM_FIELD(extra),
           SIM_FIELD(field3), SIM_FIELD(text4));
SIM_FIELDS(ZELK::LivingDetail, SIM_FIELD(presenterUid), SIM_FIELD(field1), SIM_FIELD(text2),
           SIM_FIELD(field3), SIM_FIELD(field4), SIM_FIELD(streamInfoList), SIM_FIELD(list6),
           SIM_FIELD(liveId), SIM_FIELD(field8), SIM_FIELD(field9), SIM_FIELD(field10),
           SIM_FIELD(field11), SIM_FIELD(text12), SIM_FIELD(field13), SIM_FIELD(field14),
           SIM_FIELD(field15), SIM_FIELD(field16), SIM_FIELD(list17), SIM_FIELD(text18),
           SIM_FIELD(field19), SIM_FIELD(text20), SIM_FIELD(field21), SIM_FIELD(text22),
           SIM_FIELD(text23), SIM_FIELD(startTime), SIM_FIELD(field25), SIM_FIELD(field26),
           SIM_FIELD(text27), SIM_FIELD(field28), SIM_FIELD(field29), SIM_FIELD(map30),
           SIM_FIELD(field31), SIM_FIELD(field32), SIM_FIELD(field33), SIM_FIELD(field34),
           SIM_FIELD(field35), SIM_FIELD(field36), SIM_FIELD(field37));
SIM_FIELDS(ZELK::StreamInfo, SIM_FIELD(cdnType), SIM_FIELD(field1), SIM_FIELD(field2),
           SIM_FIELD(field3), SIM_FIELD(field4), SIM_FIELD(streamName), SIM_FIELD(urlBase),
           SIM_FIELD(urlSuffix), SIM_FIELD(urlQuery), SIM_FIELD(text9), SIM_FIELD(text10),
           SIM_FIELD(text11), SIM_FIELD(field12), SIM_FIELD(field13), SIM_FIELD(priority),
           SIM_FIELD(field15), SIM_FIELD(field16), SIM_FIELD(list17), SIM_FIELD(field18),
           SIM_FIELD(text19), SIM_FIELD(text20), SIM_FIELD(text21), SIM_FIELD(field22),
           SIM_FIELD(field23), SIM_FIELD(list24), SIM_FIELD(map25));
SIM_FIELDS(ZELK::LivingDetailEntry, SIM_FIELD(text0), SIM_FIELD(field1), SIM_FIELD(field2),
           SIM_FIELD(field3), SIM_FIELD(field4));
SIM_FIELDS(ZELK::LivingExtraInfo, SIM_FIELD(field0), SIM_FIELD(field1), SIM_FIELD(field2),
           SIM_FIELD(field3), SIM_FIELD(field4), SIM_FIELD(text5));
SIM_FIELDS(ZELK::BarrageSoaringItem, SIM_FIELD(type), SIM_FIELD(timeStamp));

SIM_FIELDS(ZELKVIDEO::AnchorTransRecordHlsReq, SIM_FIELD(field0), SIM_FIELD(uid), SIM_FIELD(field2),
           SIM_FIELD(startTime), SIM_FIELD(endTime), SIM_FIELD(field5), SIM_FIELD(text6),
           SIM_FIELD(text7));
SIM_FIELDS(ZELKVIDEO::AnchorTransRecordHlsRsp, SIM_FIELD(replayUrl), SIM_FIELD(startTime),
           SIM_FIELD(endTime), SIM_FIELD(text3), SIM_FIELD(height), SIM_FIELD(width),
           SIM_FIELD(text6), SIM_FIELD(map7));
SIM_FIELDS(ZELKVIDEO::VideoUserId, SIM_FIELD(uid), SIM_FIELD(text1), SIM_FIELD(text2),
           SIM_FIELD(text3), SIM_FIELD(text4), SIM_FIELD(number));
SIM_FIELDS(ZELKVIDEO::VideoRequestHead, SIM_FIELD(user), SIM_FIELD(label));
SIM_FIELDS(ZELKVIDEO::VideoResponseHead, SIM_FIELD(head), SIM_FIELD(code), SIM_FIELD(msg));
SIM_FIELDS(ZELKVIDEO::LiveBarrageThermodynamicReq, SIM_FIELD(head), SIM_FIELD(uid),
           SIM_FIELD(startTime), SIM_FIELD(endTime), SIM_FIELD(interval));
SIM_FIELDS(ZELKVIDEO::BarrageThermodynamicItem, SIM_FIELD(from), SIM_FIELD(to), SIM_FIELD(count));
SIM_FIELDS(ZELKVIDEO::LiveBarrageThermodynamicRsp, SIM_FIELD(head), SIM_FIELD(field1),
           SIM_FIELD(items));
SIM_FIELDS(ZELKVIDEO::HighlightReplayReq, SIM_FIELD(head), SIM_FIELD(uid), SIM_FIELD(field2));
SIM_FIELDS(ZELKVIDEO::HighlightReplayItem, SIM_FIELD(type), SIM_FIELD(vid), SIM_FIELD(vurl),
           SIM_FIELD(title), SIM_FIELD(cover), SIM_FIELD(duration), SIM_FIELD(width),
           SIM_FIELD(height), SIM_FIELD(eventTime), SIM_FIELD(eventName), SIM_FIELD(heroName),
           SIM_FIELD(markUserCount));
SIM_FIELDS(ZELKVIDEO::HighlightReplayRsp, SIM_FIELD(head), SIM_FIELD(anchorUid),
           SIM_FIELD(anchorNick), SIM_FIELD(liveId), SIM_FIELD(items));

#undef SIM_FIELDS
#undef SIM_FIELD

template <class T, class = void>
struct HasFields : std::false_type {};
template <class T>
struct HasFields<T, std::void_t<decltype(Fields<T>::List())>> : std::true_type {};

template <class Tuple, class F>
void ForEachField(const Tuple& fields, F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); }, fields);
}

// ---- Struct to JSON ----------------------------------------------------------------

template <class T>
json ToJson(const T& value);

template <class T>
json ToJsonValue(const T& value) {
  if constexpr (std::is_integral_v<T>) {
    return json(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    // Texts from the wire are bytes; keep them printable whatever they hold.
    return json(value);
  } else {
    return ToJson(value);
  }
}
template <class T>
json ToJsonValue(const std::vector<T>& list) {
  json out = json::array();
  for (const T& element : list) out.push_back(ToJsonValue(element));
  return out;
}
template <class V>
json ToJsonValue(const std::map<std::string, V>& map) {
  json out = json::object();
  for (const auto& [key, value] : map) out[key] = ToJsonValue(value);
  return out;
}

template <class T>
json ToJson(const T& value) {
  static_assert(HasFields<T>::value, "every struct on the wire needs its field list");
  json out = json::object();
  ForEachField(Fields<T>::List(), [&](const auto& field) { out[field.name] = ToJsonValue(value.*field.member); });
  return out;
}

// ---- JSON to struct, strictly ----------------------------------------------------

std::string KindOf(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    case json::value_t::string: return "a string";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    case json::value_t::number_float: return "a fractional number";
    default: return "an unusable value";
  }
}

[[noreturn]] void Expected(const std::string& pointer, const std::string& what, const json& got) {
  throw ScenarioError(pointer, "expected " + what + ", got " + KindOf(got));
}

template <class I>
std::string IntegerKind() {
  return "a signed " + std::to_string(sizeof(I) * 8) + "-bit integer or a time such as \"now-3h\"";
}

template <class I>
void FromJsonValue(const json& value, I& out, const ValueContext& context, const std::string& pointer,
                   std::enable_if_t<std::is_integral_v<I>>* = nullptr) {
  std::optional<long double> number;
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    number = static_cast<long double>(value.get<int64_t>());
  } else if (value.is_number_unsigned()) {
    number = static_cast<long double>(value.get<uint64_t>());
  } else if (value.is_string()) {
    const std::optional<int64_t> time = ParseRelativeTime(value.get<std::string>(), context.now);
    if (!time) {
      throw ScenarioError(pointer, "expected " + IntegerKind<I>() + ", got the string \"" +
                                       value.get<std::string>() + "\"");
    }
    number = static_cast<long double>(*time);
  } else {
    Expected(pointer, IntegerKind<I>(), value);
  }
  if (*number < static_cast<long double>(std::numeric_limits<I>::min()) ||
      *number > static_cast<long double>(std::numeric_limits<I>::max())) {
    throw ScenarioError(pointer, "expected " + IntegerKind<I>() + ", got " + value.dump() +
                                     ", which is out of range");
  }
  out = static_cast<I>(*number);
}

void FromJsonValue(const json& value, std::string& out, const ValueContext&, const std::string& pointer) {
  if (!value.is_string()) Expected(pointer, "a string", value);
  out = value.get<std::string>();
}

template <class T>
void FromJson(const json& value, T& out, const ValueContext& context, const std::string& pointer);

template <class T>
void FromJsonValue(const json& value, T& out, const ValueContext& context, const std::string& pointer,
                   std::enable_if_t<HasFields<T>::value>* = nullptr) {
  FromJson(value, out, context, pointer);
}

template <class T>
void FromJsonValue(const json& value, std::vector<T>& out, const ValueContext& context,
                   const std::string& pointer) {
  if (!value.is_array()) Expected(pointer, "an array", value);
  out.clear();
  out.resize(value.size());
  for (size_t i = 0; i < value.size(); ++i) FromJsonValue(value[i], out[i], context, PointerChild(pointer, i));
}

template <class V>
void FromJsonValue(const json& value, std::map<std::string, V>& out, const ValueContext& context,
                   const std::string& pointer) {
  if (!value.is_object()) Expected(pointer, "an object of texts", value);
  out.clear();
  for (const auto& [key, element] : value.items()) FromJsonValue(element, out[key], context, PointerChild(pointer, key));
}

template <class T>
void FromJson(const json& value, T& out, const ValueContext& context, const std::string& pointer) {
  static_assert(HasFields<T>::value, "every struct on the wire needs its field list");
  if (!value.is_object()) Expected(pointer, "an object", value);
  const auto fields = Fields<T>::List();
  for (const auto& [key, element] : value.items()) {
    bool known = false;
    ForEachField(fields, [&](const auto& field) {
      if (key == field.name) {
        known = true;
        FromJsonValue(element, out.*field.member, context, PointerChild(pointer, key));
      }
    });
    if (!known) {
      std::string names;
      ForEachField(fields, [&](const auto& field) { names += (names.empty() ? "" : ", ") + std::string(field.name); });
      throw ScenarioError(PointerChild(pointer, key), "unknown key \"" + key + "\"; expected one of: " + names);
    }
  }
}

// ---- The four functions ------------------------------------------------------------

const std::vector<ServiceFunction> kFunctions = {
    {"liveui", "getLivingInfo", "ZELK.GetLivingInfoReq", "ZELK.GetLivingInfoRsp"},
    {"zelkVideoUI", "getAnchorTransRecordHls", "zelkproto.ZELKVIDEO.AnchorTransRecordHlsReq",
     "zelkproto.ZELKVIDEO.AnchorTransRecordHlsRsp"},
    {"zelkVideoUI", "getLiveBarrageThermodynamic", "zelkproto.ZELKVIDEO.LiveBarrageThermodynamicReq",
     "zelkproto.ZELKVIDEO.LiveBarrageThermodynamicRsp"},
    {"zelkVideoUI", "getHighlightReplay", "zelkproto.ZELKVIDEO.HighlightReplayReq",
     "zelkproto.ZELKVIDEO.HighlightReplayRsp"},
};

// Calls `f` with a value-initialised request and response struct of `function`.
template <class F>
auto WithMessageTypes(std::string_view function, F&& f) {
  if (function == "getLivingInfo") return f(ZELK::GetLivingInfoReq{}, ZELK::GetLivingInfoRsp{});
  if (function == "getAnchorTransRecordHls") {
    return f(ZELKVIDEO::AnchorTransRecordHlsReq{}, ZELKVIDEO::AnchorTransRecordHlsRsp{});
  }
  if (function == "getLiveBarrageThermodynamic") {
    return f(ZELKVIDEO::LiveBarrageThermodynamicReq{}, ZELKVIDEO::LiveBarrageThermodynamicRsp{});
  }
  return f(ZELKVIDEO::HighlightReplayReq{}, ZELKVIDEO::HighlightReplayRsp{});
}

}  // namespace

const std::vector<ServiceFunction>& ServiceFunctions() { return kFunctions; }

const ServiceFunction* FindServiceFunction(std::string_view function) {
  for (const ServiceFunction& f : kFunctions) {
    if (function == f.function) return &f;
  }
  return nullptr;
}

DecodedRequest DecodeRequestPacket(const char* data, size_t size) {
  DecodedRequest out;
  try {
    TupPacket packet;
    packet.decode(data, size);
    out.servant = packet.servantName;
    out.function = packet.funcName;
    const ServiceFunction* function = FindServiceFunction(out.function);
    if (function == nullptr) {
      out.error = "unknown function \"" + out.function + "\"";
      return out;
    }
    WithMessageTypes(function->function, [&](auto request, auto /*response*/) {
      packet.get("tReq", request);
      out.fields = ToJson(request);
    });
  } catch (const std::exception& e) {
    out.error = e.what();
  } catch (...) {
    out.error = "unknown exception";
  }
  return out;
}

std::vector<char> EncodeReplyPacket(const ServiceFunction& function, const json& reply, int32_t ret_code,
                                    const ValueContext& context, const std::string& pointer) {
  return WithMessageTypes(function.function, [&](auto /*request*/, auto response) {
    FromJson(reply, response, context, pointer);
    TupPacket packet;
    packet.version = 2;
    packet.servantName = function.servant;
    packet.funcName = function.function;
    packet.put("", ret_code);
    packet.put("tRsp", response);
    std::vector<char> out;
    packet.encode(out);
    return out;
  });
}

json DecodeReplyPacket(const ServiceFunction& function, const char* data, size_t size, int32_t* ret_code) {
  return WithMessageTypes(function.function, [&](auto /*request*/, auto response) {
    const int32_t code = DecodeTupResponse(response, data, size);
    if (ret_code != nullptr) *ret_code = code;
    return ToJson(response);
  });
}

std::vector<char> EncodeBarrageSoaringPayload(const json& items, const ValueContext& context,
                                              const std::string& pointer) {
  ZELK::LiveExpandInfo payload;
  FromJsonValue(items, payload.barrageSoaringList, context, pointer);
  taf::JceWriter writer;
  payload.writeTo(writer);
  return std::vector<char>(writer.data(), writer.data() + writer.size());
}

}  // namespace sim
