/*
 * Keeps the books for a replay library under load and checks at the end that they balance. Respond
 * hands out planned answers and records them, while the hooks for log lines, replies and
 * notifications tie each event to a task through the thread it arrives on. Sent notes what a
 * message should lead to and Delivered what OnMessage did with it. Settle then compares the counts
 * and judges each recorded answer and aggregate. The records share one mutex. Released has to be
 * called after Release returns, and Settle last, when no task is still running.
 */
#include "soak_ledger.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace soak {

using nlohmann::json;

namespace {

constexpr size_t kKeptFaults = 40;
constexpr const char* kReplacedText = "invalid UTF-8 replaced by U+FFFD";

// Passing 0 as the start position lets rfind match at index 0 only, so a long text without the
// prefix is not scanned to its end.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The operations that log, each with the file that holds it.
const std::map<std::string, std::string>& OperationFiles() {
  // Built once, on first use, and returned by reference afterwards. OnLog treats a function
  // missing here as an unknown operation, so a newly logging operation needs an entry, with the
  // bare file name and no directory.
  static const std::map<std::string, std::string> files = {
      {"CReplayMgr::InitPlugin", "plugin-replay.cpp"},
      {"CReplayMgr::Release", "plugin-replay.cpp"},
      {"ReplayLogic::RequestLivingInfo", "living_info.cpp"},
      {"ReplayLogic::DoRequestLivingInfo", "living_info.cpp"},
      {"ReplayLogic::ProcessLivingInfoRsp", "living_info.cpp"},
      {"ReplayLogic::RequestNewestRealTimePlaybackInfo", "realtime_playback.cpp"},
      {"ReplayLogic::DoRequestNewestRealTimePlaybackInfo", "realtime_playback.cpp"},
      {"ReplayLogic::ProcessNewestRealTimePlaybackInfoRsp", "realtime_playback.cpp"},
      {"ReplayLogic::RequestLiveBarrageThermodynamic", "barrage_thermodynamic.cpp"},
      {"ReplayLogic::DoRequestLiveBarrageThermodynamic", "barrage_thermodynamic.cpp"},
      {"ReplayLogic::ProcessLiveBarrageThermodynamicRsp", "barrage_thermodynamic.cpp"},
      {"ReplayLogic::RequestHighlightReplay", "highlight_replay.cpp"},
      {"ReplayLogic::DoRequestHighlightReplay", "highlight_replay.cpp"},
      {"ReplayLogic::ProcessHighlightReplayRsp", "highlight_replay.cpp"},
      {"ReplayLogic::OnGetLiveExpandInfoRsp", "barrage_soaring.cpp"},
      {"ReplayLogic::OnLiveExpandInfoUpdate", "barrage_soaring.cpp"},
      {"ReplayLogic::FillBarrageSoaringHighlight", "barrage_soaring.cpp"},
      {"ReplayLogic::RequestAllReplayInfoInStreaming", "replay_aggregation.cpp"},
      {"ReplayLogic::DoRequestAllReplayInfoInStreaming", "replay_aggregation.cpp"},
      {"ReplayLogic::RequestUpdateReplayInfoInStreaming", "replay_aggregation.cpp"},
      {"ReplayLogic::DoRequestUpdateReplayInfoInStreaming", "replay_aggregation.cpp"},
  };
  return files;
}

// The entry operation of each single-result flow: its task's lines carry that name.
const char* EntryOf(Flow flow) {
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when a Flow is added. The empty string below the switch serves values outside the enumeration.
  switch (flow) {
    case Flow::kLiving: return "ReplayLogic::RequestLivingInfo";
    case Flow::kPlayback: return "ReplayLogic::RequestNewestRealTimePlaybackInfo";
    case Flow::kHeat: return "ReplayLogic::RequestLiveBarrageThermodynamic";
    case Flow::kHighlight: return "ReplayLogic::RequestHighlightReplay";
  }
  return "";
}

// Searches by comparing against EntryOf for each flow. On false, *flow keeps whatever it held, so
// callers read it only after a true result.
bool EntryFlow(const std::string& function, Flow* flow) {
  for (int i = 0; i < kFlowCount; ++i) {
    if (function == EntryOf(static_cast<Flow>(i))) {
      *flow = static_cast<Flow>(i);
      return true;
    }
  }
  return false;
}

// Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is
// kept. With "src\living_info.cpp" the backslash is at 3 and the result starts at 4:
// "living_info.cpp".
std::string FileName(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

// The final line of a single-result task whose record went out through its callback. Settle
// recognises a delivery by comparing with this exact text, so it must match the library's wording
// to the letter.
const char* DeliveryText(Flow flow) {
  switch (flow) {
    case Flow::kLiving: return "notify living_info";
    case Flow::kPlayback: return "notify real_time_playback_info";
    case Flow::kHeat: return "notify barrage_thermodynamic_info";
    case Flow::kHighlight: return "notify highlight_replay_info";
  }
  return "";
}

// The final line of a single-result task whose record was not valid. These texts also appear
// inside aggregate tasks, under another function name; OnWorkerLine tells the two apart by the
// function, not by the text.
const char* InvalidText(Flow flow) {
  switch (flow) {
    case Flow::kLiving: return "living_info invalid";
    case Flow::kPlayback: return "real_time_playback_info invalid";
    case Flow::kHeat: return "barrage_thermodynamic_info invalid";
    case Flow::kHighlight: return "highlight_replay_info invalid";
  }
  return "";
}

// The result opens fault texts and the keys of the totals, so changing a name here also renames
// the entries that Settle adds to.
const char* MessageName(int32_t id) {
  switch (id) {
    case 34: return "34 real-time playback";
    case 35: return "35 heat curve";
    case 36: return "36 highlights";
    case 37: return "37 living info";
    case 38: return "38 all replay info";
    case 39: return "39 update replay info";
    case 15047: return "15047 barrage soaring";
    case 15048: return "15048 barrage soaring update";
    default: return "other ids";
  }
}

// The exact keys a delivered object must have, no more and no fewer. Ids 34 to 37 are the single
// records, 15045 and 15046 the outer notification documents, and 38 and 39 the objects under their
// "data". An id not listed gets the empty set, which no object with keys can equal.
const std::set<std::string>& RecordKeys(int32_t id) {
  static const std::set<std::string> living = {"is_living", "live_id", "presenter_uid", "start_time", "stream_url",
                                               "valid"};
  static const std::set<std::string> playback = {"end_time", "height", "replay_url", "req_end_time",
                                                 "req_start_time", "start_time", "valid", "width"};
  static const std::set<std::string> heat = {"barrage_list", "has_max_barrage", "interval",  "max_barrage_count",
                                             "max_barrage_index", "req_end_time", "req_start_time", "valid"};
  static const std::set<std::string> highlight = {"anchor_nick", "anchor_uid", "highlight_list", "live_id",
                                                  "req_end_time", "req_start_time", "valid"};
  static const std::set<std::string> all = {"barrage_thermodynamic_info", "highlight_replay_info", "living_info",
                                            "playback_info", "valid"};
  static const std::set<std::string> update = {"barrage_thermodynamic_info", "highlight_replay_info",
                                               "playback_info", "valid"};
  static const std::set<std::string> all_document = {"data", "material_id", "req_end_time", "seek_time_stamp", "type"};
  static const std::set<std::string> update_document = {"data", "material_id", "req_end_time", "req_start_time"};
  static const std::set<std::string> none;
  switch (id) {
    case 37: return living;
    case 34: return playback;
    case 35: return heat;
    case 36: return highlight;
    case 38: return all;
    case 39: return update;
    case 15045: return all_document;
    case 15046: return update_document;
    default: return none;
  }
}

// A set makes the comparison with RecordKeys independent of key order; the order itself is checked
// separately, by comparing the dumped text.
std::set<std::string> KeysOf(const json& object) {
  std::set<std::string> keys;
  for (const auto& item : object.items()) keys.insert(item.key());
  return keys;
}

// Makes untrusted bytes fit for a fault line: the first 160 bytes are taken, and those outside
// printable ASCII become \x and two hex digits. The byte 0xE4 gives "\xe4": 0xE4 >> 4 is 14, 'e',
// and 0xE4 & 15 is 4. The loop variable must stay unsigned, since a negative char would index
// before the digits. As the cut comes before the escaping, the result can reach 640 characters.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text.substr(0, 160)) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      static const char* hex = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

// The host thread's id is fixed here because OnLog compares the logging thread with it; it has to
// be the thread that will run InitPlugin, Release and OnMessage's payload handlers.
Ledger::Ledger(uint64_t seed, std::thread::id host_thread) : seed_(seed), host_thread_(host_thread) {}

// Called on the thread that sends the request, and that is what links the answer to the lines and
// callbacks that follow. Returns what the back-end shall say, after filing a record of what the
// library may do with it.
sim::Answer Ledger::Respond(const sim::RecordedRequest& request) {
  Flow flow;
  if (!FlowOf(request.function, &flow)) {
    // Fault takes mutex_ itself, so this branch must stay ahead of the locked section. No record
    // is made for an unknown function; the caller gets a transport error.
    Fault("request for an unknown function \"" + Printable(request.function) + "\"");
    sim::Answer lost;
    lost.kind = sim::Answer::Kind::kTransportError;
    lost.error_type = -1;
    lost.error_code = -1;
    return lost;
  }
  uint64_t index;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each flow has its own sequence, and a number is taken under the lock so that two threads
    // never get the same one. The answer is then planned from seed, flow and index without holding
    // the lock, so thread timing decides who gets an answer but does not enter into the plan's
    // arguments.
    index = next_index_[static_cast<int>(flow)]++;
  }
  PlannedAnswer planned = PlanAnswer(seed_, flow, index);

  std::lock_guard<std::mutex> lock(mutex_);
  if (released_) FaultLocked(std::string("request ") + FunctionOf(flow) + " sent after Release returned");
  AnswerRecord record;
  record.flow = flow;
  record.cls = planned.cls;
  record.poison = planned.poison;
  record.maybe_poison = planned.maybe_poison;
  record.label = planned.answer.label;
  record.facts = std::move(planned.facts);
  // The record's position doubles as its id. Contexts and aggregates store this index and not a
  // pointer, so they stay usable while answers_ grows.
  const auto id = static_cast<int64_t>(answers_.size());
  answers_.push_back(std::move(record));
  Count(std::string("back-end ") + FunctionOf(flow) + ": " + planned.answer.label + " -> " +
        ClassName(planned.cls) + (planned.poison ? ", not serialisable" : "") +
        (planned.maybe_poison ? ", item not serialisable" : ""));

  // The subscript creates a context for a thread seen for the first time. From here until this
  // thread's next request, its final lines, callbacks and notifications are judged against this
  // answer.
  ThreadContext& ctx = threads_[std::this_thread::get_id()];
  ctx.current = id;
  AssignWindowRequest(ctx, flow, id);
  return planned.answer;
}

// An aggregate that has announced its window owns the next three requests of its thread.
void Ledger::AssignWindowRequest(ThreadContext& ctx, Flow flow, int64_t id) {
  // A negative index means the thread has no aggregate. Without an open window the answer keeps
  // its single-result status, unless an all-info line claims it later.
  AggregateRecord* aggregate = ctx.aggregate >= 0 ? &aggregates_[static_cast<size_t>(ctx.aggregate)] : nullptr;
  if (aggregate == nullptr || !aggregate->window_open) return;
  answers_[static_cast<size_t>(id)].aggregate = true;
  int64_t* slot = flow == Flow::kPlayback ? &aggregate->playback
                  : flow == Flow::kHeat   ? &aggregate->heat
                  : flow == Flow::kHighlight ? &aggregate->highlight
                                          : nullptr;
  // Accepts playback, then heat, then highlight, each once. Heat needs playback filled, highlight
  // needs heat filled as well, and a filled slot refuses a second request. A living-info request
  // has no slot and is out of place too. For example, highlight right after playback finds heat
  // still negative, so the window closes with a fault.
  const bool in_order = slot != nullptr && *slot < 0 && (flow == Flow::kPlayback || aggregate->playback >= 0) &&
                        (flow != Flow::kHighlight || aggregate->heat >= 0);
  if (!in_order) {
    aggregate->window_open = false;
    FaultLocked(std::string("a ") + FunctionOf(flow) + " request out of its place in an aggregate's window");
    return;
  }
  *slot = id;
  // Highlight is the last of the three, so the window closes with it. OnWorkerLine relies on this
  // when it accepts the aggregate's verdicts on its parts.
  if (flow == Flow::kHighlight) aggregate->window_open = false;
}

// The tests run from the outside in and stop at the first problem. The order matters: FlowOf fills
// flow in the second test, the servant and user tests read it, and the fields mean something only
// once decoding has succeeded.
void Ledger::OnRequest(const sim::RecordedRequest& request) {
  std::string problem;
  Flow flow;
  if (!request.decode_error.empty()) {
    problem = "does not decode: " + request.decode_error;
  } else if (!FlowOf(request.function, &flow)) {
    problem = "names no service function";
  } else if (request.packet_function != request.function) {
    problem = "packet names function " + request.packet_function;
  } else if (request.servant != (flow == Flow::kLiving ? "liveui" : "zelkVideoUI") ||
             request.packet_servant != request.servant) {
    problem = "goes to servant " + request.servant + " / " + request.packet_servant;
  } else if (request.flags != 3) {
    problem = "flags " + std::to_string(request.flags);
  } else {
    // The presenter of this host is 1000, and so is its identity record.
    const json& f = request.fields;
    // A living-info request names the user twice, as presenter and inside userId, and both must be
    // 1000. The other flows carry a single uid.
    const bool uid_ok = flow == Flow::kLiving ? f["presenterUid"] == 1000 && f["userId"]["uid"] == 1000
                                              : f["uid"] == 1000;
    if (!uid_ok) problem = "carries the wrong user: " + f.dump();
  }
  if (!problem.empty()) Fault("request " + request.function + " " + problem);
}

void Ledger::OnAnswered(const sim::RecordedRequest& request, const sim::Answer&, bool handler_raised) {
  if (handler_raised) Fault("the reply handler of " + request.function + " raised");
}

// Entry point for the library's log lines, run on the thread that logged. A wrong level or source
// file is a fault, but the line is still processed so that the counts stay complete; an unknown
// operation, a wrong thread or a line after Release ends the handling.
void Ledger::OnLog(const fakehost::LogLine& line) {
  const std::string& text = line.text;
  std::lock_guard<std::mutex> lock(mutex_);
  if (released_) {
    FaultLocked("line logged after Release returned: " + Printable(text));
    return;
  }
  if (line.level != 20000 && line.level != 40000) {
    FaultLocked("log level " + std::to_string(line.level) + " for: " + Printable(text));
  }
  const auto file = OperationFiles().find(line.function);
  if (file == OperationFiles().end()) {
    FaultLocked("line from an unknown operation \"" + Printable(line.function) + "\": " + Printable(text));
    return;
  }
  if (FileName(line.file) != file->second || line.line <= 0) {
    FaultLocked("line of " + line.function + " from " + Printable(line.file) + ":" + std::to_string(line.line) +
                ": " + Printable(text));
  }
  // The host thread runs InitPlugin, Release and the barrage-soaring handlers, and only
  // they log there.
  const bool host_operation = StartsWith(line.function, "CReplayMgr::") ||
                              line.function == "ReplayLogic::OnGetLiveExpandInfoRsp" ||
                              line.function == "ReplayLogic::OnLiveExpandInfoUpdate";
  // Faults both mismatches with one comparison. A host operation logged elsewhere gives true
  // against false, and a task's line on the host thread gives false against true. Returning here
  // keeps such a line from being charged to another thread's task.
  if (host_operation != (std::this_thread::get_id() == host_thread_)) {
    FaultLocked(line.function + " logged on the " + (host_operation ? "wrong" : "host") + " thread: " + Printable(text));
    return;
  }
  if (host_operation) return OnHostLine(line.function, text);
  // Reply threads get a context too; it never holds a request, so any final line there
  // is charged to nothing and reported.
  OnWorkerLine(threads_[std::this_thread::get_id()], line.function, text);
}

// Runs with mutex_ held, from OnLog. It has no thread context to consult, because host operations
// are checked by their text and counts alone.
void Ledger::OnHostLine(const std::string& function, const std::string& text) {
  if (StartsWith(function, "CReplayMgr::")) {
    const bool own = (text == "Inited" && function == "CReplayMgr::InitPlugin") ||
                     (text == "Released" && function == "CReplayMgr::Release");
    if (!own) FaultLocked(function + " logged: " + Printable(text));
    // The line is counted even after a fault. Settle expects exactly one "line Inited" and one
    // "line Released", so a repeated one shows up there although its text is right.
    return Count("line " + text);
  }
  // Each payload handler speaks for its own message.
  const bool rsp = function == "ReplayLogic::OnGetLiveExpandInfoRsp";
  const std::string id = rsp ? "15047" : "15048";
  if (text == " call" || text == " data error" || text == " catch") {
    // The texts start with a space, so the counter for " call" of 15047 is named "line  call
    // 15047", with two spaces. Settle looks it up under that same spelling; trimming one side
    // alone would make the count read as 0.
    Count("line " + text + " " + id);
  } else if (StartsWith(text, rsp ? "receive barrage soaring item[" : "update barrage soaring item[")) {
    Count("line barrage soaring item " + id);
  } else {
    FaultLocked(function + " logged: " + Printable(text));
  }
}

// Sorts a task's line by the function that logged it: a flow's entry gives a single-result
// verdict, the two DoRequest functions give an aggregate's steps, and the aggregate entries give
// its end. Runs with mutex_ held. The helpers capture current and aggregate by reference, so they
// see the record that all_info_step may open midway.
void Ledger::OnWorkerLine(ThreadContext& ctx, const std::string& function, const std::string& text) {
  AnswerRecord* current = ctx.current >= 0 ? &answers_[static_cast<size_t>(ctx.current)] : nullptr;
  // Books a final line on the thread's latest answer. A line with no request before it, after an
  // aggregate's request or after another flow's request is a fault and is not stored, so Settle
  // sees that answer without it.
  const auto charge = [&](bool flow_ok) {
    if (current == nullptr || current->aggregate || !flow_ok) {
      FaultLocked("\"" + text + "\" follows " +
                  (current == nullptr ? std::string("no request")
                                      : std::string(current->aggregate ? "an aggregate's " : "a ") +
                                            FunctionOf(current->flow) + " request"));
      return;
    }
    current->lines.push_back(text);
  };
  AggregateRecord* aggregate = ctx.aggregate >= 0 ? &aggregates_[static_cast<size_t>(ctx.aggregate)] : nullptr;
  // The last lines of an aggregate task: it must still be running on this thread.
  const auto aggregate_end = [&](int32_t id, const char* end) {
    if (current == nullptr || !current->aggregate || aggregate == nullptr || aggregate->id != id ||
        !aggregate->end.empty()) {
      FaultLocked("\"" + text + "\" outside a " + std::to_string(id) + " task");
    } else if (end != nullptr) {
      // The end is set once, and an aggregate that already has one refuses further end lines. A
      // null end checks and counts the line but leaves the task open: "notify update_replay_info"
      // passes null so that "send update_replay_info" can still end the task.
      aggregate->end = end;
    }
    Count("line " + text);
  };
  // The all-info task's own lines right after its living-info request.
  const auto all_info_step = [&](const char* branch) {
    // A living-info request looks the same whether it comes from a single task or an all-info
    // task. Only the line after it tells, so the answer is turned into an aggregate's here, which
    // keeps Settle from counting it as a single result.
    if (current == nullptr || current->flow != Flow::kLiving) {
      FaultLocked("\"" + text + "\" does not follow a living-info request");
      return false;
    }
    current->aggregate = true;
    // One task may log two step lines: the cut to two hours, then the window. The first opens the
    // record and stores ctx.current as its living answer. The second finds that same index and
    // reuses the record; opening another would make two aggregates of one task.
    if (aggregate == nullptr || aggregate->living != ctx.current) aggregate = OpenAggregate(ctx, 38);
    aggregate->living = ctx.current;
    aggregate->branch = branch;
    return true;
  };

  // A single-result task's verdict: the line names the flow's entry.
  Flow flow;
  if (EntryFlow(function, &flow)) {
    // Text that is not UTF-8 is replaced and said so before the verdict.
    if (text == kReplacedText) {
      // The line must belong to this flow's single task, come before its final line, and have an
      // answer that is, or may be, not UTF-8.
      if (current == nullptr || current->aggregate || current->flow != flow || !current->lines.empty() ||
          !(current->poison || current->maybe_poison)) {
        FaultLocked("\"" + text + "\" of " + function + " without a record that is not UTF-8");
      }
      // Set even after a fault, so that CheckRecordText does not report the same text a second
      // time as replaced without notice.
      if (current != nullptr) current->replaced = true;
      return Count("line replaced " + std::to_string(MessageOf(flow)));
    }
    // The three final lines a single-result task may log. Settle turns them into the outcomes
    // "delivered", "callback null" and "invalid".
    if (text != DeliveryText(flow) && text != "callback null" && text != InvalidText(flow)) {
      FaultLocked(function + " logged: " + Printable(text));
      return;
    }
    return charge(current != nullptr && current->flow == flow);
  }
  // The aggregates' own steps, and their verdicts on the parts.
  const bool all_info = function == "ReplayLogic::DoRequestAllReplayInfoInStreaming";
  if (all_info || function == "ReplayLogic::DoRequestUpdateReplayInfoInStreaming") {
    if (text == "playback_info invalid" || text == "barrage_thermodynamic_info invalid" ||
        text == "highlight_replay_info invalid") {
      // A verdict on a part makes sense only when the window is closed and highlight, its last
      // request, has been recorded. The suffix "(aggregate)" gives these counts a name of their
      // own.
      if (aggregate == nullptr || aggregate->id != (all_info ? 38 : 39) || aggregate->window_open ||
          aggregate->highlight < 0) {
        FaultLocked("\"" + text + "\" before its aggregate's window requests were in");
      }
      return Count("line " + text + " (aggregate)");
    }
    if (all_info && text == "living_info invalid") {
      all_info_step("invalid");
      return Count("line all: living_info invalid");
    }
    if (all_info && text == "not in living ,no need to request other info") {
      all_info_step("not living");
      return Count("line " + text);
    }
    if (all_info && StartsWith(text, "living start time from req_end_time more then 2hours")) {
      all_info_step("living");
      return Count("line living start time ... more then 2hours");
    }
    if (all_info && StartsWith(text, "request all info between time[")) {
      // A true result guarantees that aggregate points to a record, and only then may it be
      // written through. The open window makes the next requests of this thread fill its slots.
      if (all_info_step("living")) aggregate->window_open = true;
      return Count("line request all info between time");
    }
    if (!all_info && StartsWith(text, "request update info between time[")) {
      // An update task makes no living-info request, so this line is its first trace and always
      // opens a new record, even if the thread still refers to a finished one.
      OpenAggregate(ctx, 39)->window_open = true;
      return Count("line request update info between time");
    }
    FaultLocked(function + " logged: " + Printable(text));
    return;
  }
  // The aggregate tasks' ends.
  if (text == kReplacedText && (function == "ReplayLogic::RequestAllReplayInfoInStreaming" ||
                                function == "ReplayLogic::RequestUpdateReplayInfoInStreaming")) {
    const int32_t id = function == "ReplayLogic::RequestAllReplayInfoInStreaming" ? 38 : 39;
    // The line is accepted only while the task has no end yet, as the text is replaced before the
    // document is sent. Unlike a single task's, it is kept on the aggregate, where SettleAggregate
    // compares it with the parts.
    if (current == nullptr || !current->aggregate || aggregate == nullptr || aggregate->id != id ||
        !aggregate->end.empty()) {
      FaultLocked("\"" + text + "\" outside a " + std::to_string(id) + " task");
    } else {
      aggregate->replaced = true;
    }
    return Count("line replaced " + std::to_string(id));
  }
  if (function == "ReplayLogic::RequestAllReplayInfoInStreaming") {
    if (text == "all_replay_info invalid") {
      // Sets no end: after this line the task still has to send its 15045 notification, and
      // SettleAggregate wants the end "sent" for the invalid branch as well.
      if (aggregate == nullptr || aggregate->id != 38 || aggregate->branch != "invalid") {
        FaultLocked("\"all_replay_info invalid\" without the aggregate's \"living_info invalid\"");
      }
      return Count("line " + text);
    }
    if (text == "send all_replay_info") return aggregate_end(38, "sent");
  } else if (function == "ReplayLogic::RequestUpdateReplayInfoInStreaming") {
    if (text == "update_replay_info invalid") return aggregate_end(39, "invalid");
    if (text == "notify update_replay_info") return aggregate_end(39, nullptr);
    if (text == "send update_replay_info") return aggregate_end(39, "sent");
  } else {
    return;  // the requests' and the replies' own lines end nothing
  }
  if (text == "notify_mgr_ null") {
    FaultLocked("\"notify_mgr_ null\" although the host has a notification manager");
  } else {
    FaultLocked(function + " logged: " + Printable(text));
  }
}

// The new record becomes the thread's current aggregate by index. The returned pointer is for
// immediate use, since a later aggregate may move the stored elements.
Ledger::AggregateRecord* Ledger::OpenAggregate(ThreadContext& ctx, int32_t id) {
  ctx.aggregate = static_cast<int64_t>(aggregates_.size());
  aggregates_.emplace_back();
  aggregates_.back().id = id;
  return &aggregates_.back();
}

// What an aggregate task's answers allow: a branch fixed by the living info, never a
// silent end, and the line of replaced text exactly when a part it keeps is not UTF-8.
void Ledger::SettleAggregate(const AggregateRecord& g) {
  // Turns a stored index into a record, or null when the slot was never filled. Settle calls this
  // function with mutex_ held.
  const auto answer = [&](int64_t index) -> const AnswerRecord* {
    return index >= 0 ? &answers_[static_cast<size_t>(index)] : nullptr;
  };
  const AnswerRecord* living = answer(g.living);
  const AnswerRecord* playback = answer(g.playback);
  const AnswerRecord* highlight = answer(g.highlight);
  const std::string name = std::string(MessageName(g.id)) + " ";
  const bool ok_living = living != nullptr && living->cls == AnswerClass::kOk;
  if (g.id == 38) {
    // The living answer alone fixes the branch: a failed call gives "invalid", a good one gives
    // "living" or "not living" by its is_living fact, and a missing fact counts as not living.
    const bool living_now = ok_living && living->facts.value("is_living", false);
    const std::string expected_branch = !ok_living ? "invalid" : living_now ? "living" : "not living";
    if (g.branch != expected_branch) {
      FaultLocked(name + "took the \"" + g.branch + "\" way after a living-info answer classed " +
                  (living != nullptr ? ClassName(living->cls) : "(none)"));
      return;
    }
    // Outside the living branch no window is requested, so the only demand left is that the
    // notification was sent.
    if (g.branch != "living") {
      if (g.end != "sent") FaultLocked(name + "in the \"" + g.branch + "\" way sent nothing");
      return;
    }
  } else if (playback != nullptr && playback->cls != AnswerClass::kOk) {
    // A failed playback answer is fatal to an update task only; an all-info task goes on to the
    // checks below.
    if (g.end != "invalid") FaultLocked(name + "ended \"" + g.end + "\" after a failed playback answer");
    return;
  }
  // Heat needs no test of its own: AssignWindowRequest accepts highlight only after heat has been
  // filled.
  if (playback == nullptr || highlight == nullptr) {
    FaultLocked(name + "without its three window requests");
    return;
  }
  const bool ok_playback = playback->cls == AnswerClass::kOk;
  const bool ok_highlight = highlight->cls == AnswerClass::kOk;
  // Between "certain" and "possible" lies the case the answers cannot settle. If highlight alone
  // is not UTF-8, certain is false and possible is true, so the replacement line may be there or
  // not. With playback answered well and not UTF-8, both are true and the line is required; with
  // neither, it is forbidden.
  const bool certain = (g.id == 38 && living->poison) || (ok_playback && playback->poison);
  const bool possible = certain || (ok_highlight && (highlight->poison || highlight->maybe_poison));
  if (g.id == 39 && g.end == "invalid") {
    FaultLocked(name + "called valid playback invalid");
  } else if (g.end.empty()) {
    FaultLocked(name + "ended silently");
  } else if (certain && !g.replaced) {
    FaultLocked(name + "sent text that is not UTF-8 without saying it was replaced");
  } else if (!possible && g.replaced) {
    FaultLocked(name + "said it replaced text although every part it keeps is UTF-8");
  }
}

// Runs inside the library's reply callback, on the task's thread. Uses the given length and not a
// terminator, and a null text becomes an empty string, which then fails as JSON.
void Ledger::OnReply(size_t message, int32_t id, const char* text, uint32_t length) {
  const std::string body = text != nullptr ? std::string(text, length) : std::string();
  std::lock_guard<std::mutex> lock(mutex_);
  if (released_) {
    FaultLocked("reply callback of message " + std::to_string(id) + " after Release returned");
    return;
  }
  // The message must have been registered through Sent before it can be answered, so Sent has to
  // come ahead of the delivery to OnMessage.
  if (message >= messages_.size() || messages_[message].id != id) {
    FaultLocked("reply callback of an unknown message");
    return;
  }
  // Two counters serve two checks: this one finds a message answered twice, and the one on the
  // answer lets Settle compare callbacks with the logged final line.
  if (++messages_[message].callbacks > 1) FaultLocked("message " + std::to_string(id) + " answered twice");
  auto it = threads_.find(std::this_thread::get_id());
  // Uses find and not the subscript, so a callback on a thread without a context is reported and
  // leaves no empty context behind.
  AnswerRecord* current =
      it != threads_.end() && it->second.current >= 0 ? &answers_[static_cast<size_t>(it->second.current)] : nullptr;
  if (current == nullptr || current->aggregate || MessageOf(current->flow) != id) {
    FaultLocked("reply to message " + std::to_string(id) + " does not follow its own request");
    return;
  }
  ++current->callbacks;
  CheckRecordText(*current, id, body);
}

// Compares a delivered text with the answer behind it, first as JSON, then by keys, form and
// validity, and last fact by fact. Text that does not parse or has other keys ends the check, as
// the later steps read those keys.
void Ledger::CheckRecordText(const AnswerRecord& answer, int32_t id, const std::string& text) {
  json record;
  try {
    record = json::parse(text);
  } catch (const json::exception& e) {
    FaultLocked(std::string(MessageName(id)) + " delivered text that is not JSON: " + e.what());
    return;
  }
  const std::string where = std::string(MessageName(id)) + " delivered ";
  if (!record.is_object() || KeysOf(record) != RecordKeys(id)) {
    FaultLocked(where + "an object with other keys: " + Printable(text));
    return;
  }
  // Compact, keys in byte order, UTF-8 unescaped: exactly what the library writes.
  if (record.dump() != text) FaultLocked(where + "a text that is not in compact form: " + Printable(text));
  if (record["valid"] != true) FaultLocked(where + "an invalid record");
  if (answer.poison && !answer.replaced) FaultLocked(where + "text that is not UTF-8 without the line saying so");
  for (const auto& fact : answer.facts.items()) {
    // What the back-end sent, each invalid sequence as the answer carries it: U+FFFD.
    const json expected = json::parse(fact.value().dump(-1, ' ', false, json::error_handler_t::replace));
    // barrage_count is no key of the record but the expected length of its list: a fact of 5 asks
    // for five entries in barrage_list. Other facts are compared with the field of the same name.
    const bool same = fact.key() == "barrage_count" ? record["barrage_list"].size() == expected
                                                    : record[fact.key()] == expected;
    if (!same) {
      FaultLocked(where + fact.key() + " " + Printable(record.value(fact.key(), json()).dump()) +
                  ", the back-end answered " + Printable(expected.dump()));
    }
  }
}

// From this call on, requests, log lines, replies and notifications are faults. Calling it before
// Release has returned would reject the library's own "Released" line and leave its count at 0 in
// Settle.
void Ledger::Released() {
  std::lock_guard<std::mutex> lock(mutex_);
  released_ = true;
}

// Notifications are the output of the aggregate tasks, so the thread's latest answer must belong
// to an aggregate and there must be no reply callback. The names counted here are balanced in
// Settle against the branch lines of the log.
void Ledger::OnNotify(int32_t id, const std::string& text, bool has_callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (released_) {
    FaultLocked("notification " + std::to_string(id) + " after Release returned");
    return;
  }
  auto it = threads_.find(std::this_thread::get_id());
  const bool in_aggregate = it != threads_.end() && it->second.current >= 0 &&
                            answers_[static_cast<size_t>(it->second.current)].aggregate;
  if (!in_aggregate) FaultLocked("notification " + std::to_string(id) + " outside an aggregate task");
  if (has_callback) FaultLocked("notification " + std::to_string(id) + " with a reply callback");
  if (id != 15045 && id != 15046) {
    FaultLocked("notification with id " + std::to_string(id));
    return;
  }
  json document;
  try {
    document = json::parse(text);
  } catch (const json::exception& e) {
    FaultLocked("notification " + std::to_string(id) + " is not JSON: " + e.what());
    return;
  }
  // The tests depend on their order: document must be an object before its keys are read, and
  // "data" must be known to exist and be an object before its own keys are. The dump comparison
  // comes last and refuses any spacing or key order other than the JSON library's compact form.
  if (!document.is_object() || KeysOf(document) != RecordKeys(id) || !document["data"].is_object() ||
      KeysOf(document["data"]) != RecordKeys(id == 15045 ? 38 : 39) || document.dump() != text) {
    FaultLocked("notification " + std::to_string(id) + " has another shape: " + Printable(text));
    return;
  }
  const json& data = document["data"];
  if (data["barrage_thermodynamic_info"]["valid"] == true && data["barrage_thermodynamic_info"]["interval"] != 30) {
    FaultLocked("aggregated heat curve without the 30-second interval");
  }
  if (id == 15046) {
    if (data["valid"] != true) FaultLocked("15046 sent for an invalid update");
    return Count("notification 15046");
  }
  if (data["valid"] != true) {
    // With invalid living info nothing else was requested, so all four parts must be present and
    // say valid: false.
    for (const char* part : {"living_info", "playback_info", "barrage_thermodynamic_info", "highlight_replay_info"}) {
      if (data[part]["valid"] != false) FaultLocked(std::string("15045 with invalid living info has ") + part);
    }
    return Count("notification 15045 living info invalid");
  }
  if (data["living_info"]["is_living"] != true) return Count("notification 15045 not living");
  Count("notification 15045 living");
}

// Registers what a message is expected to cause, before it is delivered. Each fate adds to an
// "expect ..." counter that Settle compares with what was seen.
void Ledger::Sent(size_t message, const HostMessage& m) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Messages are addressed by number and may arrive out of order. With two records and message 4,
  // the list grows to five, and places 2 and 3 hold default records until their own Sent.
  if (messages_.size() <= message) messages_.resize(message + 1);
  MessageRecord& record = messages_[message];
  record.id = m.id;
  record.with_callback = m.with_callback;
  record.fate = m.fate;
  const std::string id = std::to_string(m.id);
  switch (m.fate) {
    case MessageFate::kQueued:
      Count("expect queued " + id);
      // Only the single-result ids are split by callback, since their tasks answer through it; 38
      // and 39 answer with a notification.
      if (m.id >= 34 && m.id <= 37) Count(std::string("expect queued ") + (m.with_callback ? "with" : "without") +
                                          " callback " + id);
      break;
    case MessageFate::kIgnored: Count("expect ignored " + id); break;
    case MessageFate::kParseError: Count("expect parse error " + id); break;
    case MessageFate::kTypeError: Count("expect type error " + id); break;
    case MessageFate::kUnknownId: Count("expect unknown id"); break;
    case MessageFate::kPayload:
      Count("expect payload " + id);
      if (m.payload == PayloadFate::kDataError) Count("expect payload data error " + id);
      if (m.payload == PayloadFate::kCatch) Count("expect payload catch " + id);
      if (m.payload == PayloadFate::kStored) {
        Count("expect payload stored " + id);
        // Adds the number of items, not 1, because the handler logs one line per stored item.
        Count("expect payload items " + id, m.stored_items);
      }
      break;
  }
}

// Judges how OnMessage ended against the fate given to Sent, which must already have stored this
// message: the index is used without a range check.
void Ledger::Delivered(size_t message, bool returned_true, Raised raised, const std::string& what) {
  std::lock_guard<std::mutex> lock(mutex_);
  const MessageRecord& m = messages_[message];
  const std::string id = std::to_string(m.id);
  const bool raises = m.fate == MessageFate::kParseError || m.fate == MessageFate::kTypeError;
  if (raised == Raised::kNothing) {
    if (!returned_true) FaultLocked("OnMessage(" + id + ") returned false");
    if (raises) FaultLocked("OnMessage(" + id + ") did not raise the JSON library's error");
    return;
  }
  if (raised == Raised::kForeign) {
    FaultLocked("OnMessage(" + id + ") raised something other than the JSON library's error: " + what);
    return;
  }
  // Any JSON error that is not a type error is taken as a parse error, while a type error must
  // match the type-error fate exactly.
  const bool parsing = raised == Raised::kParseError || raised == Raised::kOtherJsonError;
  const bool matches = (parsing && m.fate == MessageFate::kParseError) ||
                       (raised == Raised::kTypeError && m.fate == MessageFate::kTypeError);
  if (!matches) {
    FaultLocked("OnMessage(" + id + ") raised " + what);
    return;
  }
  if (raised == Raised::kTypeError && !StartsWith(what, "[json.exception.type_error.302] type must be ")) {
    FaultLocked("OnMessage(" + id + ") raised another type error: " + what);
  }
  // Only an error of the expected kind is counted, so a message that should have raised and did
  // not is both a fault above and a difference in Settle.
  Count(std::string(parsing ? "raised parse error " : "raised type error ") + id);
}

// Takes no lock, because Settle calls it while holding mutex_, and std::mutex must not be locked
// twice by one thread. A name never counted reads as 0, so a misspelt name looks like an event
// that did not happen.
uint64_t Ledger::Counted(const std::string& name) const {
  auto it = counts_.find(name);
  return it != counts_.end() ? it->second : 0;
}

// Closes the account: it balances the counters, judges the single answers and the aggregates, and
// adds to totals with +=, so several ledgers can share one table. A task still running would look
// silent or unfinished here.
void Ledger::Settle(Outcomes& totals) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto expect_equal = [&](const std::string& what, uint64_t actual, uint64_t expected) {
    if (actual != expected) {
      FaultLocked(what + ": " + std::to_string(actual) + ", expected " + std::to_string(expected));
    }
  };

  // Single-result requests: one outcome each, allowed by the answer they got.
  uint64_t singles[kFlowCount] = {};
  uint64_t aggregated[kFlowCount] = {};
  std::map<std::string, uint64_t> outcome_of;  // "<id>:<outcome>"
  for (const AnswerRecord& a : answers_) {
    const int f = static_cast<int>(a.flow);
    if (a.aggregate) {
      ++aggregated[f];
      continue;
    }
    ++singles[f];
    const int32_t id = MessageOf(a.flow);
    std::string outcome;
    if (a.lines.size() > 1) {
      FaultLocked(std::string(MessageName(id)) + ": one request, several final lines");
      outcome = "several";
    } else if (a.lines.empty()) {
      outcome = "silent";
    } else if (a.lines[0] == DeliveryText(a.flow)) {
      outcome = "delivered";
    } else if (a.lines[0] == "callback null") {
      outcome = "callback null";
    } else {
      outcome = "invalid";
    }
    // Delivery and one callback must go together. "Delivered" without a callback and "invalid"
    // with one both fail the first comparison; "invalid" with two callbacks passes it, false
    // against false, and is caught by the second.
    if ((outcome == "delivered") != (a.callbacks == 1) || a.callbacks > 1) {
      FaultLocked(std::string(MessageName(id)) + ": \"" + (a.lines.empty() ? "" : a.lines[0]) + "\" with " +
                  std::to_string(a.callbacks) + " callback calls");
    }
    bool allowed;
    const bool highlight = a.flow == Flow::kHighlight;
    if (a.cls != AnswerClass::kOk) {
      // A failed call gives the default record; no stored moment lies in its window 0 to 0.
      allowed = outcome == "invalid";
    } else if (a.maybe_poison) {
      allowed = true;
    } else if (a.poison) {
      allowed = outcome == "delivered" || outcome == "callback null" || (highlight && outcome == "invalid");
    } else {
      // Stored moments decide a highlight record: none in its window makes it invalid.
      allowed = outcome == "delivered" || outcome == "callback null" || (highlight && outcome == "invalid");
    }
    if (!allowed) {
      FaultLocked(std::string(MessageName(id)) + ": outcome " + outcome + " after a \"" + a.label +
                  "\" answer classed " + ClassName(a.cls) + (a.poison ? " (not serialisable)" : ""));
    }
    // Keys look like "37:delivered" and are read back below for each flow, so both places must
    // build them alike.
    ++outcome_of[std::to_string(id) + ":" + outcome];
  }
  for (int f = 0; f < kFlowCount; ++f) {
    const auto flow = static_cast<Flow>(f);
    const std::string id = std::to_string(MessageOf(flow));
    expect_equal(std::string(MessageName(MessageOf(flow))) + " tasks that sent their request", singles[f],
                 Counted("expect queued " + id));
    expect_equal(std::string(MessageName(MessageOf(flow))) + " raised parse errors",
                 Counted("raised parse error " + id), Counted("expect parse error " + id));
    expect_equal(std::string(MessageName(MessageOf(flow))) + " raised type errors", Counted("raised type error " + id),
                 Counted("expect type error " + id));
    const uint64_t delivered = outcome_of[id + ":delivered"];
    const uint64_t null_callback = outcome_of[id + ":callback null"];
    // An upper limit and not an equality, because some messages with a callback end in an invalid
    // record and never reach it. The same holds for "callback null" below.
    if (delivered > Counted("expect queued with callback " + id)) {
      FaultLocked(std::string(MessageName(MessageOf(flow))) + ": more deliveries than callbacks");
    }
    if (null_callback > Counted("expect queued without callback " + id)) {
      FaultLocked(std::string(MessageName(MessageOf(flow))) + ": more \"callback null\" than empty callbacks");
    }
    const std::string name = MessageName(MessageOf(flow));
    totals[name + ": delivered through the callback"] += delivered;
    totals[name + ": \"callback null\""] += null_callback;
    totals[name + ": \"" + InvalidText(flow) + "\""] += outcome_of[id + ":invalid"];
    totals[name + ": text not UTF-8, replaced"] += Counted("line replaced " + id);
    totals[name + ": ignored (missing key, not an object, null data)"] += Counted("expect ignored " + id);
    totals[name + ": JSON parse error left OnMessage"] += Counted("raised parse error " + id);
    totals[name + ": JSON type error 302 left OnMessage"] += Counted("raised type error " + id);
  }

  // Aggregates: each 38 ends in one of three ways, each 39 in one of two.
  const uint64_t all_invalid = Counted("line all_replay_info invalid");
  const uint64_t all_not_living = Counted("line not in living ,no need to request other info");
  const uint64_t all_living = Counted("line request all info between time");
  const uint64_t all_queued = Counted("expect queued 38");
  // The three first lines exclude each other, so they add up to the tasks. The line about the cut
  // to two hours is left out, since the window line follows it and the task would count twice.
  expect_equal("38 tasks by their first line", all_invalid + all_not_living + all_living, all_queued);
  expect_equal("\"send all_replay_info\" lines against 15045 notifications", Counted("line send all_replay_info"),
               Counted("notification 15045 living info invalid") + Counted("notification 15045 not living") +
                   Counted("notification 15045 living"));
  expect_equal("15045 with invalid living info", Counted("notification 15045 living info invalid"), all_invalid);
  expect_equal("15045 of a presenter not living", Counted("notification 15045 not living"), all_not_living);
  const uint64_t all_sent_living = Counted("notification 15045 living");
  if (all_sent_living > all_living) FaultLocked("more 15045 of a living presenter than such tasks");
  // The subtraction is unsigned. With 5 tasks and 6 notifications, min gives 5 and the result is
  // 0; a plain 5 - 6 would wrap to a huge number on top of the fault just reported.
  const uint64_t all_silent = all_living - std::min(all_living, all_sent_living);

  const uint64_t update_queued = Counted("expect queued 39");
  const uint64_t update_invalid = Counted("line update_replay_info invalid");
  const uint64_t update_notify = Counted("line notify update_replay_info");
  expect_equal("39 tasks by their first line", Counted("line request update info between time"), update_queued);
  // Each update task logs either the invalid line or the notify line, never neither, so the two
  // add up to the queued messages.
  expect_equal("39 tasks by their last line", update_invalid + update_notify, update_queued);
  expect_equal("\"send update_replay_info\" lines against 15046 notifications", Counted("line send update_replay_info"),
               Counted("notification 15046"));
  const uint64_t update_sent = Counted("notification 15046");
  if (update_sent > update_notify) FaultLocked("more 15046 than \"notify update_replay_info\" lines");
  const uint64_t update_silent = update_notify - std::min(update_notify, update_sent);

  expect_equal("living-info requests of 38 tasks", aggregated[static_cast<int>(Flow::kLiving)], all_queued);
  for (Flow flow : {Flow::kPlayback, Flow::kHeat, Flow::kHighlight}) {
    // Each all-info task in the living branch and each update task makes one request of each
    // window flow. With 4 of the former and 3 of the latter, playback, heat and highlight must
    // each show 7.
    expect_equal(std::string(FunctionOf(flow)) + " requests of aggregate tasks", aggregated[static_cast<int>(flow)],
                 all_living + update_queued);
  }
  // 38 and 39 have no Flow of their own, so the loop over flows above does not reach their parse
  // and type errors.
  for (int32_t id : {38, 39}) {
    const std::string n = std::to_string(id);
    expect_equal(std::string(MessageName(id)) + " raised parse errors", Counted("raised parse error " + n),
                 Counted("expect parse error " + n));
    expect_equal(std::string(MessageName(id)) + " raised type errors", Counted("raised type error " + n),
                 Counted("expect type error " + n));
    totals[std::string(MessageName(id)) + ": JSON parse error left OnMessage"] += Counted("raised parse error " + n);
    totals[std::string(MessageName(id)) + ": JSON type error 302 left OnMessage"] += Counted("raised type error " + n);
  }
  totals["38 all replay info: 15045, living info invalid"] += Counted("notification 15045 living info invalid");
  totals["38 all replay info: 15045, presenter not living"] += Counted("notification 15045 not living");
  totals["38 all replay info: 15045, presenter living"] += all_sent_living;
  expect_equal("38 tasks that ended silently", all_silent, 0);
  totals["38 all replay info: text not UTF-8, replaced"] += Counted("line replaced 38");
  totals["39 update replay info: 15046"] += update_sent;
  totals["39 update replay info: \"update_replay_info invalid\""] += update_invalid;
  expect_equal("39 tasks that ended silently", update_silent, 0);
  totals["39 update replay info: text not UTF-8, replaced"] += Counted("line replaced 39");
  totals["aggregates: \"playback_info invalid\""] += Counted("line playback_info invalid (aggregate)");
  totals["aggregates: \"barrage_thermodynamic_info invalid\""] +=
      Counted("line barrage_thermodynamic_info invalid (aggregate)");
  totals["aggregates: \"highlight_replay_info invalid\""] += Counted("line highlight_replay_info invalid (aggregate)");
  totals["aggregates: window cut to two hours"] += Counted("line living start time ... more then 2hours");

  for (const AggregateRecord& g : aggregates_) SettleAggregate(g);
  // Equal counts alone could hide a task traced twice and another not at all; together with
  // SettleAggregate's checks on each record, this ties every queued message to one aggregate.
  expect_equal("aggregate tasks followed from start to end", aggregates_.size(), all_queued + update_queued);

  // Barrage-soaring payloads: one " call" each from its own handler, then their own ending.
  for (int32_t id : {15047, 15048}) {
    const std::string n = std::to_string(id);
    expect_equal("\" call\" lines of " + n, Counted("line  call " + n), Counted("expect payload " + n));
    expect_equal("\" data error\" lines of " + n, Counted("line  data error " + n),
                 Counted("expect payload data error " + n));
    expect_equal("\" catch\" lines of " + n, Counted("line  catch " + n), Counted("expect payload catch " + n));
    expect_equal("barrage soaring item lines of " + n, Counted("line barrage soaring item " + n),
                 Counted("expect payload items " + n));
    totals[std::string(MessageName(id)) + ": stored"] += Counted("expect payload stored " + n);
    totals[std::string(MessageName(id)) + ": \" data error\""] += Counted("expect payload data error " + n);
    totals[std::string(MessageName(id)) + ": \" catch\""] += Counted("expect payload catch " + n);
  }
  totals["other ids: ignored"] += Counted("expect unknown id");
  expect_equal("\"Inited\" lines", Counted("line Inited"), 1);
  expect_equal("\"Released\" lines", Counted("line Released"), 1);

  for (const auto& [name, count] : counts_) {
    // The back-end counters are already worded for the report and pass through unchanged; the
    // "expect", "line" and "notification" counters stay internal to the balancing.
    if (StartsWith(name, "back-end ")) totals[name] += count;
  }
}

// For callers that do not hold mutex_. Code already inside the lock must use FaultLocked, or it
// would lock the same mutex again.
void Ledger::Fault(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  FaultLocked(text);
}

// Needs mutex_ held. The count goes on after the list is full: 45 faults leave the first 40 texts
// and a count of 45, so FaultCount and not the list's size tells how many there were.
void Ledger::FaultLocked(const std::string& text) {
  ++fault_count_;
  if (faults_.size() < kKeptFaults) faults_.push_back(text);
}

// Returns a copy made under the lock, so the caller can read it while other threads still report.
std::vector<std::string> Ledger::Faults() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_;
}

size_t Ledger::FaultCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fault_count_;
}

}  // namespace soak
