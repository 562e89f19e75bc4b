// The run as one self-contained HTML page: a timeline of every window the run touched
// (recorded spans, live start, heat curves with their peaks, highlights with the
// barrage-soaring moments on a row of their own, each message's window and whether it
// failed), beside it a summary, every message with its parameters, back-end requests and
// answer, and the plug-in's log.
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
// each with data-y; a message's window is a <g class="window"> with data-index, also of
// class "failed" when its answer never came.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "sim/reporters.h"

namespace sim {

class HtmlReporter final : public CollectingReporter {
 public:
  using CollectingReporter::CollectingReporter;

 private:
  // Writes the page.
  void Write(const std::vector<Event>& events, std::ostream& out) override;
};

// The page for a finished run's events (as the Runner emits them).
std::string RenderHtmlReport(const std::vector<Event>& events);

// `text` safe inside HTML text and attribute values: & < > " ' escaped, bytes that are
// not UTF-8 replaced by U+FFFD.
std::string HtmlEscape(const std::string& text);

}  // namespace sim
