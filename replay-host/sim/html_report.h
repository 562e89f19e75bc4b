// The run as one self-contained HTML page, drawn from what the report's model
// (report_model.h) found in the run's events: a timeline of every window the run touched
// (recorded spans, live start, heat curves with their peaks, highlights with the
// barrage-soaring moments on a row of their own, each message's window and whether it
// failed), beside it a summary, the load summary with a latency histogram per message
// kind, every message with its parameters, back-end requests and answer, and the
// plug-in's log.
//
// The page needs nothing else: CSS and SVG are inline, nothing is fetched, and it shows
// everything with scripts off (the one small script only opens a message's section when
// its window is clicked). Every text that came from the scenario or the plug-in is
// escaped, and bytes that are not UTF-8 become U+FFFD.
//
// Markup the browser test relies on: the SVG has id "timeline"; a heat curve is a
// <g class="heat"> with data-buckets and one <rect class="bar"> per bucket, and its peak a
// <path class="peak"> with data-index and data-x (the centre of that bucket's bar), or a
// <text class="no-peak">; highlights are a <g class="highlights"> with data-count and one
// element of class "hl" per highlight (barrage-soaring moments also of class "soaring"),
// each with data-y (a list too long for a marker each has one per occupied column of the
// axis instead, of class "cluster" too, with data-n its number of highlights); a message's
// window is a <g class="window"> with data-index, also of class "failed" when its answer
// never came; a kind's latency histogram is an <svg class="histogram"> with data-message
// and one <rect class="lat-bar"> per bin, with data-count.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/reporters.h"

namespace sim {

namespace report {
struct Run;
}

// Collects what the page will show as the events come (report_model.h, which also says
// what a long run leaves out, and the page says so) and writes the page when the run is
// over.
class HtmlReporter final : public Reporter {
 public:
  explicit HtmlReporter(std::ostream& out);
  ~HtmlReporter() override;
  void Emit(const Event& event) override;
  void EmitWithText(const Event& event, std::string_view text) override;
  // Writes the page.
  void Finish() override;
  // About how many bytes the reporter holds now: what a test bounds.
  size_t KeptBytes() const;

 private:
  mutable std::mutex mutex_;
  std::ostream& out_;
  std::unique_ptr<report::Run> run_;
};

// The page for a finished run's events (as the Runner emits them).
std::string RenderHtmlReport(const std::vector<Event>& events);

// `text` safe inside HTML text and attribute values: & < > " ' escaped, bytes that are
// not UTF-8 replaced by U+FFFD.
std::string HtmlEscape(const std::string& text);

}  // namespace sim
