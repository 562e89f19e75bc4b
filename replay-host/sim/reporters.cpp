/*
 * Turns the run's events into output in two ways: as one JSON line each, written at once, or as a
 * readable report. TextReporter streams the message list while the run goes on, holding messages
 * back so that answers land under them, and sends request and log lines to spools because their
 * sections come later. Finish then writes what is held, copies the spools and adds pictures,
 * summary and notes. Each reporter guards its state and stream with one mutex, taken in the public
 * methods. The start event has to come first, since it sets the clock and the expected errors that
 * later events use.
 */
#include "sim/reporters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <utility>

#include "catalogue.h"
#include "hostport/hostport.h"
#include "sim/timeline_layout.h"

namespace sim {

namespace {

using nlohmann::json;

// Texts of the plug-in are shown as they are; bytes that are not UTF-8 become U+FFFD
// rather than ending the report.
std::string Dump(const Event& event) { return event.dump(-1, ' ', false, json::error_handler_t::replace); }

// Puts the prefix before each line and ends each with a newline, also a last line that had none:
// "a\nb" with two spaces becomes "  a\n  b\n". Empty text gives nothing.
std::string Indent(const std::string& text, const std::string& prefix) {
  std::string out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) out += prefix + line + "\n";
  return out;
}

// The width counts bytes, and the dots come on top of it. The cut steps back while it stands on a
// UTF-8 continuation byte: "abcd" and a two-byte letter, with more text behind, cut at 5 gives
// "abcd...", not half a letter.
std::string Shorten(std::string text, size_t width) {
  if (text.size() <= width) return text;
  size_t cut = width;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
  return text.substr(0, cut) + "...";
}

std::string Clock(int64_t t) { return layout::UtcClock(t); }

std::string Date(int64_t t) { return layout::UtcDateTime(t); }

std::string Relative(int64_t t, int64_t now) { return layout::RelativeLabel(t, now); }

// A missing key, a fraction or another kind of value reads as 0, so an event lacking a field still
// gives a line.
int64_t IntOf(const Event& e, const char* key) {
  if (!e.contains(key)) return 0;
  const Event& v = e[key];
  if (v.is_number_unsigned()) return static_cast<int64_t>(v.get<uint64_t>());
  if (v.is_number_integer()) return v.get<int64_t>();
  return 0;
}

double NumberOf(const Event& e, const char* key) {
  return e.contains(key) && e[key].is_number() ? e[key].get<double>() : 0.0;
}

std::string TextOf(const Event& e, const char* key) {
  return e.contains(key) && e[key].is_string() ? e[key].get<std::string>() : std::string();
}

// Megabytes of 10^6 bytes: 1500000 gives "1.5 MB".
std::string Bytes(uint64_t bytes) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return buffer;
}

// Pads with spaces on the left when `right` is set, which aligns the text to the right. Text
// already too wide stays whole and pushes its row over rather than losing digits.
std::string Pad(std::string text, size_t width, bool right) {
  if (text.size() >= width) return text;
  const std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

// Draws the curve as one row of blocks, with the peak and the highlights marked in rows below it.
// The rows line up only because each uses the same width and the same two-space indent.
void WriteHeat(std::ostream& out, const HeatPart& heat, const std::string& source, int64_t now,
               const HighlightPart* highlights) {
  const std::vector<HeatBucket>& list = heat.buckets;
  std::vector<int64_t> counts;
  counts.reserve(list.size());
  for (const HeatBucket& b : list) counts.push_back(b.count);
  out << "Heat curve (" << source << "): " << counts.size() << " buckets of " << heat.interval << " s";
  if (counts.empty()) {
    out << ", empty\n\n";
    return;
  }
  // Takes the buckets to be in time order: the first one's start and the last one's end bound the
  // whole axis.
  const int64_t from = list.front().from;
  const int64_t to = list.back().to;
  out << " from " << Clock(from) << " to " << Clock(to) << " UTC\n";
  const size_t width = std::min<size_t>(counts.size(), 72);
  out << "  " << Sparkline(counts, width) << "\n";
  // Maps a time to its column: on an axis of 7200 s over 72 columns, 3600 s after the start is
  // column 36. The end itself would give 72 and is held to 71. Times outside the axis, or an axis
  // without length, give no column, which also avoids dividing by zero.
  const auto column_of = [&](int64_t t) -> std::optional<size_t> {
    if (to <= from || t < from || t > to) return std::nullopt;
    return std::min(width - 1, static_cast<size_t>((t - from) * static_cast<int64_t>(width) / (to - from)));
  };
  if (heat.has_peak) {
    const size_t index = static_cast<size_t>(heat.peak_index);
    // The same division as in Sparkline, so the mark stands under the column that took in the
    // peak's bucket: bucket 101 of 144 over 72 columns is column 50.
    const size_t column = index * width / counts.size();
    out << "  " << std::string(column, ' ') << "^\n";
    if (index < list.size()) {
      out << "  peak: bucket " << index << " (" << Clock(list[index].from) << "-" << Clock(list[index].to) << ", "
          << Relative(list[index].from, now) << "), " << heat.peak_count << " comments\n";
    }
  } else {
    out << "  no peak stands out\n";
  }
  if (highlights != nullptr) {
    std::string marks(width, ' ');
    bool any = false;
    // Both kinds share one row and one sign; highlights falling in the same column show as a
    // single mark.
    for (const std::vector<int64_t>* times : {&highlights->service_times, &highlights->soaring_times}) {
      for (int64_t t : *times) {
        if (const auto column = column_of(t)) {
          marks[*column] = '|';
          any = true;
        }
      }
    }
    if (any) out << "  " << marks << "  highlights\n";
  }
  // Dereferencing is allowed here because an empty curve returned above.
  const auto [low, high] = std::minmax_element(counts.begin(), counts.end());
  out << "  counts " << *low << " to " << *high << "\n\n";
}

void WriteHighlight(std::ostream& out, const HighlightItem& item, int64_t now) {
  std::string name = item.event_name;
  // The dash is added only between two texts, so an item with just a title does not begin with it.
  if (!item.title.empty()) name += (name.empty() ? "" : " - ") + item.title;
  out << "  " << Clock(item.event_time) << "  " << Relative(item.event_time, now) << "  type " << item.type << "  "
      << name << "\n";
}

void WriteHighlights(std::ostream& out, const HighlightPart& info, const std::string& source, int64_t now) {
  out << "Highlights (" << source << "): " << info.count << "\n";
  for (const HighlightItem& item : info.head) WriteHighlight(out, item, now);
  // The count covers the whole list while only its two ends are kept: 100 highlights with 10 and 5
  // kept leave 85 to mention.
  if (!info.Whole()) out << "  ... " << info.count - info.head.size() - info.tail.size() << " more ...\n";
  for (const HighlightItem& item : info.tail) WriteHighlight(out, item, now);
  out << "\n";
}

// An event without "fields" is a request that could not be decoded, and shows its error instead.
// The fields are shortened after printing, when bad bytes have already been replaced.
std::string RequestLine(const Event& r) {
  return "  " + std::to_string(IntOf(r, "request")) + "  " + TextOf(r, "servant") + "/" + TextOf(r, "function") + "  " +
         (r.contains("fields") ? Shorten(Dump(r["fields"]), 110) : "undecodable: " + TextOf(r, "error")) + "\n";
}

// An error is described by its type and code, any other answer by its size.
std::string AnswerLine(const Event& a) {
  std::string line = "answered: " + TextOf(a, "answer") + " after " + Milliseconds(NumberOf(a, "latency_ms")) + " ms";
  if (TextOf(a, "answer") == "error") {
    line += " (error_type " + std::to_string(IntOf(a, "error_type")) + ", error_code " +
            std::to_string(IntOf(a, "error_code")) + ")";
  } else {
    line += " (" + std::to_string(IntOf(a, "bytes")) + " bytes)";
  }
  return line;
}

}  // namespace

// ---- Reporter ------------------------------------------------------------------------------

void Reporter::EmitWithText(const Event& event, std::string_view text) {
  // The fallback for a reporter without its own version: it pays for a copy of the event and the
  // text so that Emit sees a complete event.
  Event copy = event;
  copy["text"] = std::string(text);
  Emit(copy);
}

// ---- ndjson ----------------------------------------------------------------------------------

void WriteJsonString(std::ostream& out, std::string_view text, size_t piece) {
  // Escapes the text piece by piece, so a long answer needs no second escaped copy of its full
  // length in memory. With a piece of 4, "abc" followed by a two-byte letter and "d" is first cut
  // after that letter, at byte 5. A piece of 0 counts as 1, otherwise the loop would not advance.
  out << '"';
  size_t at = 0;
  while (at < text.size()) {
    // A piece ends before an ASCII byte: a sequence cut there is one the whole text would
    // replace just the same (an unfinished sequence is replaced by one U+FFFD wherever it
    // ends), so the pieces escape to what the whole escapes to.
    size_t end = std::min(text.size(), at + std::max<size_t>(piece, 1));
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
    const std::string escaped = json(std::string(text.substr(at, end - at))).dump(-1, ' ', false, json::error_handler_t::replace);
    // dump puts quotes around each piece; they are left off here, as the whole string has only the
    // outer pair.
    out.write(escaped.data() + 1, static_cast<std::streamsize>(escaped.size() - 2));
    at = end;
  }
  out << '"';
}

// Writes the members one by one instead of dumping the event, so that `text` can be streamed in
// place of the member named "text". An event without that member is written without the text. Line
// breaks inside strings are escaped, which keeps an event on one line.
void WriteEventLine(std::ostream& out, const Event& event, const std::string_view* text) {
  out << '{';
  bool first = true;
  for (const auto& member : event.items()) {
    if (!first) out << ',';
    first = false;
    out << json(member.key()).dump(-1, ' ', false, json::error_handler_t::replace) << ':';
    if (text != nullptr && member.key() == "text") {
      WriteJsonString(out, *text);
    } else {
      out << member.value().dump(-1, ' ', false, json::error_handler_t::replace);
    }
  }
  out << "}\n";
}

// The lock covers the whole line and its flush, so events from several threads do not mix, and a
// program reading along gets each line at once.
void NdjsonReporter::Emit(const Event& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  WriteEventLine(out_, event, nullptr);
  out_.flush();
}

void NdjsonReporter::EmitWithText(const Event& event, std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  WriteEventLine(out_, event, &text);
  out_.flush();
}

void NdjsonReporter::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  out_.flush();
}

// ---- Spool -------------------------------------------------------------------------------------

Spool::Spool() : file_(hostport::OpenTemporaryFile()) {}

Spool::~Spool() {
  if (file_ != nullptr) std::fclose(file_);
}

// With no file open the text goes straight to memory_, so the spool also works without a temporary
// file.
void Spool::Write(std::string_view text) {
  if (file_ != nullptr && std::fwrite(text.data(), 1, text.size(), file_) == text.size()) return;
  if (file_ != nullptr) {
    // The disk is full: what the file holds stays there, the rest is kept in memory.
    std::fseek(file_, 0, SEEK_END);
  }
  memory_.append(text);
}

// Empties the spool as it copies: the file is closed and the memory given up, so a second call
// writes nothing again. The file's content goes out ahead of what is in memory.
void Spool::CopyTo(std::ostream& out) {
  if (file_ != nullptr) {
    // A C stream may switch from writing to reading only after a flush or a reposition; rewind
    // also brings the reading to the start.
    std::fflush(file_);
    std::rewind(file_);
    char buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) {
      out.write(buffer, static_cast<std::streamsize>(got));
    }
    std::fclose(file_);
    file_ = nullptr;
  }
  out << memory_;
  // Swapping with an empty string gives the buffer back, which clear() does not promise.
  std::string().swap(memory_);
}

// ---- text ------------------------------------------------------------------------------------

TextReporter::TextReporter(std::ostream& out) : out_(out) {}

// The lock is held through OnEvent and everything it calls. The private helpers therefore take no
// lock themselves and must not call a public method, since a std::mutex cannot be locked twice by
// one thread.
void TextReporter::Emit(const Event& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  OnEvent(event, nullptr);
}

void TextReporter::EmitWithText(const Event& event, std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  OnEvent(event, &text);
}

TextReporter::HeldMessage* TextReporter::Held(int64_t index) {
  // Held messages are the latest ones, numbered one after the other.
  if (held_.empty() || index < held_.front().index || index > held_.back().index) return nullptr;
  // The pointer is good until held_ changes, as FlushMessages does when it removes written
  // messages.
  return &held_[static_cast<size_t>(index - held_.front().index)];
}

void TextReporter::AddToMessage(int64_t index, int64_t id, const std::string& rendered, bool completes) {
  if (HeldMessage* m = Held(index)) {
    m->answers.push_back(rendered);
    // Once complete, a message stays so: an exception reported after the answer passes false and
    // does not undo it.
    m->complete = m->complete || completes;
    // May write and remove this very message, so `m` is not to be used after this call.
    FlushMessages(false);
    return;
  }
  // Written already, while it waited: what came is added where the list has got to.
  out_ << "  #" << index << "  " << id << "  " << MessageName(id) << ", later:\n" << Indent(rendered, "      ");
  out_.flush();
}

// A message that asks for nothing is complete once OnMessage has returned, which a later
// event of the Runner's own thread tells. `all`: every held one; else the latest, the
// only one a new message can complete (each earlier one had a message after it).
void TextReporter::CompleteNonRequests(bool all) {
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
    if (!replay::catalogue::IsRequest(it->id)) it->complete = true;
    if (!all) break;
  }
}

// `complete` is false only for a message pushed out while still waiting. It then gets a pointer to
// the later entries that AddToMessage writes, instead of the claim that no answer came.
void TextReporter::WriteMessage(const HeldMessage& m, bool complete) {
  out_ << m.head;
  if (m.answers.empty() && complete) {
    out_ << "      " << (replay::catalogue::IsRequest(m.id) ? "no answer" : "no answer expected") << "\n";
  }
  for (const std::string& a : m.answers) out_ << Indent(a, "      ");
  if (!complete) out_ << "      (waiting; what comes for it is listed below, as #" << m.index << ")\n";
}

// Writes from the front only, which keeps the list in message order: with #1 waiting and #2
// answered nothing is written until #1 is complete. Beyond kHeldMessages the front goes out
// unfinished, so one slow answer cannot hold back the list or let it grow without bound.
void TextReporter::FlushMessages(bool all) {
  bool wrote = false;
  while (!held_.empty() && (all || held_.front().complete || held_.size() > kHeldMessages)) {
    WriteMessage(held_.front(), all || held_.front().complete);
    held_.pop_front();
    wrote = true;
  }
  if (wrote) out_.flush();
}

// The same scheme as for messages, but into the spool, since the message list is still being
// written to the output. An unanswered request at the front holds back the ones behind it until
// there are more than kHeldRequests; its answer then gets a line of its own from OnEvent.
void TextReporter::FlushRequests(bool all) {
  while (!requests_.empty() &&
         (all || !requests_.begin()->second.answer.empty() || requests_.size() > kHeldRequests)) {
    const HeldRequest& r = requests_.begin()->second;
    request_spool_.Write(r.line);
    if (!r.answer.empty()) {
      request_spool_.Write("       " + r.answer + "\n");
    } else if (all) {
      request_spool_.Write("       not answered\n");
    } else {
      request_spool_.Write("       (waiting; its answer is listed below)\n");
    }
    // Comes last, because `r` refers to the entry being erased.
    requests_.erase(requests_.begin());
  }
}

// Notes wait in memory for the end of the report, so their number is limited; Finish tells how
// many were dropped.
void TextReporter::Note(std::string note) {
  if (notes_.size() < kNotes) {
    notes_.push_back(std::move(note));
  } else {
    ++notes_left_out_;
  }
}

void TextReporter::OnAnswer(const Event& e, std::string_view text, bool reply) {
  const int64_t index = IntOf(e, "index");
  AnswerReadOptions options;
  options.highlight_head = kListedHighlightsHead;
  options.highlight_tail = kListedHighlightsTail;
  AnswerRead read = ReadAnswer(text, options);
  const int64_t id = reply ? IntOf(e, "message") : IntOf(e, "id");
  const std::string source = (reply ? "message " : "notification ") + std::to_string(id);
  // The first answer of a message (heat curve, highlights) wins; an aggregate document
  // only fills in what no message answered.
  for (HeatPart& part : read.heat) {
    // Taken when there is none yet, or when a reply meets a curve that came from a notification.
    // With a notification, then replies A and B, A replaces the notification's curve and B changes
    // nothing.
    if (!heat_ || (reply && !heat_source_.from_message)) {
      heat_ = std::move(part);
      heat_source_ = {source, reply};
    }
  }
  for (HighlightPart& part : read.highlights) {
    if (!highlights_ || (reply && !highlight_source_.from_message)) {
      highlights_ = std::move(part);
      highlight_source_ = {source, reply};
    }
  }
  const std::string rendered =
      (reply ? std::string("reply:\n") : "notification " + std::to_string(id) + ":\n") + Indent(read.layout, "  ");
  // Index 0 is an answer to no message, so there is no entry to put it under and it becomes a note
  // at the end.
  if (index == 0) {
    Note(rendered);
    return;
  }
  // For a notification `id` above is the notification's own number. The heading needs the
  // message's, taken from the held entry or, if that was written already, from the event.
  HeldMessage* m = Held(index);
  AddToMessage(index, m != nullptr ? m->id : IntOf(e, "message"), rendered, true);
}

void TextReporter::OnEvent(const Event& e, const std::string_view* text) {
  const std::string type = TextOf(e, "event");
  if (type == "start") {
    // Relative times in the pictures are measured from this clock, and log lines are checked
    // against the expected errors as they come, so both are set here before anything else arrives.
    now_ = IntOf(e, "now");
    expected_.Read(e);
    out_ << "replay-host: plug-in " << TextOf(e, "plugin") << "\n";
    out_ << "scenario: " << TextOf(e, "scenario") << "\n";
    if (!TextOf(e, "description").empty()) out_ << Indent(TextOf(e, "description"), "  ");
    out_ << "clock: " << Date(now_) << " (" << now_ << ")\n\n";
    out_.flush();
  } else if (type == "init") {
    if (!e.value("result", false)) Note("InitPlugin returned false");
  } else if (type == "message") {
    // Has to come before the new message is added: it completes the latest held one, which would
    // otherwise be the message that has only just started.
    CompleteNonRequests(false);
    if (!listing_) {
      out_ << "Messages\n";
      listing_ = true;
    }
    HeldMessage m;
    m.index = IntOf(e, "index");
    m.id = IntOf(e, "message");
    std::string line = "  #" + std::to_string(m.index) + "  " + std::to_string(m.id) + "  " + MessageName(m.id);
    if (e.contains("text")) {
      const Event& t = e["text"];
      // Null and empty text look alike when printed but are different inputs for the plug-in, so
      // each gets its own words.
      line += "  " + (t.is_null()                          ? std::string("(null pointer)")
                      : t.get<std::string>().empty() ? std::string("(empty text)")
                                                     : Shorten(t.get<std::string>(), 110));
    } else if (e.contains("shown")) {
      line += "  " + TextOf(e, "shown");
    }
    if (!e.value("callback", true)) line += "  (empty callback)";
    m.head = line + "\n";
    held_.push_back(std::move(m));
    FlushMessages(false);
  } else if (type == "exception") {
    // Does not complete the message: a request that raised stays held until an answer, a missing
    // answer or the end of the run settles it.
    AddToMessage(IntOf(e, "index"), IntOf(e, "message"), "exception left OnMessage: " + TextOf(e, "what"), false);
  } else if (type == "reply" || type == "notify") {
    // Owns the text that the view passed on refers to; empty, and so without cost, when the caller
    // handed the text over.
    const std::string copy = text != nullptr ? std::string() : TextOf(e, "text");
    OnAnswer(e, text != nullptr ? *text : std::string_view(copy), type == "reply");
  } else if (type == "no_answer") {
    AddToMessage(IntOf(e, "index"), IntOf(e, "message"), "no answer (the plug-in log below tells why)", true);
  } else if (type == "request") {
    ++request_count_;
    requests_[IntOf(e, "request")].line = RequestLine(e);
    // The new request may push the oldest one out, if too many are held.
    FlushRequests(false);
  } else if (type == "answer") {
    const int64_t n = IntOf(e, "request");
    const auto it = requests_.find(n);
    // Still held: the answer goes under its request. Otherwise the request's line is in the spool
    // already, and the answer follows as a line that repeats the number and the function.
    if (it != requests_.end()) {
      it->second.answer = AnswerLine(e);
      FlushRequests(false);
    } else {
      request_spool_.Write("  " + std::to_string(n) + "  " + TextOf(e, "function") + ", later: " + AnswerLine(e) + "\n");
    }
  } else if (type == "log") {
    ++log_lines_;
    const int64_t level = IntOf(e, "level");
    const std::string line = TextOf(e, "text");
    const std::string* why = expected_.Why(level, line);
    // Counted here because the lines themselves go to the spool and are not looked at again.
    error_lines_ += level == 40000 ? 1 : 0;
    expected_error_lines_ += why != nullptr ? 1 : 0;
    log_spool_.Write("  " + (level == 40000 ? std::string("error") : level == 20000 ? "info " : std::to_string(level)) +
                     "  " + TextOf(e, "function") + ": " + line + (why != nullptr ? "  (expected)" : "") + "\n");
  } else if (type == "timeout") {
    // Completes every held message that asks for nothing; those waiting for an answer stay as they
    // are.
    CompleteNonRequests(true);
    std::string note = "the run hit its time bound after " + std::to_string(IntOf(e, "after_ms")) + " ms with " +
                       std::to_string(IntOf(e, "outstanding")) + " back-end request(s) outstanding";
    if (e.contains("requests") && e["requests"].is_array()) {
      for (const Event& r : e["requests"]) {
        note += "\n  request " + std::to_string(IntOf(r, "request")) + " (" + TextOf(r, "function") + "), waiting " +
                std::to_string(IntOf(r, "waiting_ms")) + " ms";
      }
    }
    Note(note);
  } else if (type == "released") {
    // No further message follows to complete the last one, so all of them are settled here.
    // Requests without an answer still wait for Finish.
    CompleteNonRequests(true);
    FlushMessages(false);
  } else if (type == "summary") {
    summary_ = e;
  } else if (type == "end") {
    end_ = e;
  }
}

void TextReporter::WritePictures(std::ostream& out) const {
  if (heat_) {
    // The highlights are handed over too, to be marked under the curve, even when they came from a
    // different answer.
    WriteHeat(out, *heat_, heat_source_.source, now_, highlights_ ? &*highlights_ : nullptr);
  }
  if (highlights_) WriteHighlights(out, *highlights_, highlight_source_.source, now_);
}

void TextReporter::WriteSummary(std::ostream& out) const {
  // Only a run that sent a summary event has this section.
  if (!summary_) return;
  const Event& s = *summary_;
  out << "Load summary\n";
  out << "  " << IntOf(s, "messages") << " messages, " << IntOf(s, "answers") << " answers in "
      << Milliseconds(NumberOf(s, "elapsed_ms")) << " ms: " << Milliseconds(NumberOf(s, "answers_per_s"))
      << " answers/s; " << IntOf(s, "without_answer") << " request(s) without an answer\n";
  if (s.contains("kinds") && s["kinds"].is_array() && !s["kinds"].empty()) {
    out << "  " << Pad("message", 28, false) << Pad("sent", 9, true) << Pad("answered", 10, true)
        << Pad("none", 8, true) << Pad("p50", 10, true) << Pad("p90", 10, true) << Pad("p99", 10, true)
        << Pad("max", 10, true) << "  (ms, OnMessage to its answer)\n";
    for (const Event& k : s["kinds"]) {
      const std::string name = std::to_string(IntOf(k, "message")) + " " + TextOf(k, "name");
      out << "  " << Pad(name, 28, false) << Pad(std::to_string(IntOf(k, "sent")), 9, true);
      // A kind without an "answered" count gets dashes instead of zeros, which would read as
      // answers that failed to come.
      if (!k.contains("answered")) {
        out << Pad("-", 10, true) << Pad("-", 8, true) << "\n";
        continue;
      }
      out << Pad(std::to_string(IntOf(k, "answered")), 10, true)
          << Pad(std::to_string(IntOf(k, "without_answer")), 8, true);
      // Without latencies the row just ends early; the header above stays the same for all kinds.
      if (k.contains("latency_ms")) {
        const Event& l = k["latency_ms"];
        for (const char* p : {"p50", "p90", "p99", "max"}) out << Pad(Milliseconds(NumberOf(l, p)), 10, true);
      }
      out << "\n";
    }
  }
  out << "  plug-in CPU: " << Milliseconds(NumberOf(s, "plugin_cpu_ms")) << " ms, "
      << Milliseconds(NumberOf(s, "plugin_cpu_us_per_request")) << " us per request message (the whole process: "
      << Milliseconds(NumberOf(s, "process_cpu_ms")) << " ms)\n";
  out << "  peak memory: " << Bytes(static_cast<uint64_t>(IntOf(s, "peak_memory_bytes"))) << " (the whole process)\n\n";
}

// Writes everything held back, in the order of the report's sections. To be called after the last
// event: the spools are emptied here, and whatever comes later would miss its section.
void TextReporter::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The heading is otherwise written with the first message; a run without any still gets its
  // section.
  if (!listing_) out_ << "Messages\n";
  listing_ = true;
  FlushMessages(true);
  out_ << "\n";

  out_ << "Back-end requests\n";
  // Before CopyTo, as the requests still held are written into the spool and would be lost from
  // the section if they came after the copy.
  FlushRequests(true);
  if (request_count_ == 0) out_ << "  none\n";
  request_spool_.CopyTo(out_);
  out_ << "\n";

  WritePictures(out_);

  out_ << "Plug-in log (" << log_lines_ << " lines)\n";
  log_spool_.CopyTo(out_);
  if (!expected_.empty()) {
    out_ << "  " << error_lines_ << " error line(s), " << expected_error_lines_ << " of them expected by the scenario:\n";
    for (const auto& [text, why] : expected_.lines()) out_ << "    " << text << "\n      " << why << "\n";
  }
  out_ << "\n";
  WriteSummary(out_);
  for (const std::string& note : notes_) out_ << "Note: " << note << "\n";
  if (notes_left_out_ > 0) out_ << "Note: " << notes_left_out_ << " more notes left out\n";
  // A run that sent no end event closes without the line of totals.
  if (end_) {
    const Event& end = *end_;
    out_ << "Done: " << IntOf(end, "messages") << " messages, " << IntOf(end, "requests") << " back-end requests ("
         << IntOf(end, "answered") << " answered), " << IntOf(end, "replies") << " replies, "
         << IntOf(end, "notifications") << " notifications, " << IntOf(end, "exceptions") << " exceptions"
         << (end.value("timed_out", false) ? ", TIMED OUT" : "") << "\n";
  }
  out_.flush();
}

// An estimate that takes the lock, so it can be called while events come in. It grows with what is
// held, not with what the spools have put on disk.
size_t TextReporter::KeptBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t bytes = request_spool_.MemoryBytes() + log_spool_.MemoryBytes();
  for (const HeldMessage& m : held_) {
    bytes += sizeof m + m.head.capacity();
    for (const std::string& a : m.answers) bytes += sizeof a + a.capacity();
  }
  for (const auto& [n, r] : requests_) bytes += sizeof r + r.line.capacity() + r.answer.capacity();
  for (const std::string& note : notes_) bytes += note.capacity();
  if (heat_) bytes += heat_->buckets.capacity() * sizeof(HeatBucket);
  if (highlights_) {
    bytes += (highlights_->service_times.capacity() + highlights_->soaring_times.capacity()) * sizeof(int64_t);
    for (const HighlightItem& i : highlights_->head) bytes += sizeof i + i.title.capacity() + i.event_name.capacity();
    for (const HighlightItem& i : highlights_->tail) bytes += sizeof i + i.title.capacity() + i.event_name.capacity();
  }
  return bytes;
}

// ---- pieces ------------------------------------------------------------------------------------

std::string MessageName(int64_t id) {
  const replay::catalogue::HostMessage* message = replay::catalogue::FindHostMessage(id);
  return message != nullptr ? message->name : "unknown message";
}

// Only the layout is wanted, so the reader is asked to keep no highlight details.
std::string PrettyJson(std::string_view text) {
  AnswerReadOptions options;
  options.highlight_head = 0;
  options.highlight_tail = 0;
  return ReadAnswer(text, options).layout;
}

// Prints at most three decimals and no trailing zeros: 12.0 gives "12", 1.25 goes through "1.250"
// to "1.25", and 0.0004 through "0.000" and "0." to "0". Infinity and NaN give "0".
std::string Milliseconds(double ms) {
  if (!std::isfinite(ms)) return "0";
  // Whole numbers skip the formatting; the bound keeps the cast well inside the 64-bit range.
  if (ms == std::floor(ms) && std::fabs(ms) < 1e15) return std::to_string(static_cast<int64_t>(ms));
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.3f", ms);
  std::string s = buffer;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// Draws the counts as one block sign a column, scaled to the largest column. Each sign takes three
// bytes in UTF-8, so the result is not to be measured or cut by its size.
std::string Sparkline(const std::vector<int64_t>& counts, size_t width) {
  static const char* const kBlocks[] = {"\u2581", "\u2582", "\u2583", "\u2584", "\u2585", "\u2586", "\u2587", "\u2588"};
  if (counts.empty() || width == 0) return {};
  // No more columns than counts, so each column gets at least one of them.
  width = std::min(width, counts.size());
  std::vector<int64_t> columns(width, 0);
  for (size_t i = 0; i < counts.size(); ++i) {
    // Spreads the counts evenly: five over two columns go 0, 0, 0, 1, 1. A column shows its
    // largest count rather than the sum, so a short peak stays visible and a column with one count
    // more does not look higher.
    const size_t c = i * width / counts.size();
    columns[c] = std::max(columns[c], counts[i]);
  }
  // At least 1, so a curve of zeros does not divide by zero and shows the lowest block throughout.
  // With a top of 14, a count of 7 gives 3.5, cut to 3, the fourth block; only the top itself
  // reaches the eighth.
  const int64_t top = std::max<int64_t>(1, *std::max_element(columns.begin(), columns.end()));
  std::string out;
  for (int64_t value : columns) {
    // A negative count would index before the first block, so it is drawn as 0.
    const int64_t v = std::max<int64_t>(0, value);
    // In floating point: v * 7 leaves the 64-bit range for counts near its top.
    out += kBlocks[std::min<int64_t>(7, static_cast<int64_t>(static_cast<double>(v) * 7 / static_cast<double>(top)))];
  }
  return out;
}

}  // namespace sim
