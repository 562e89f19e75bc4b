// replay-host: loads the replay plug-in as the host does and plays a scenario against a
// simulated back-end. See --help.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "hostport/hostport.h"
#include "replay_version.h"
#include "sim/decode_command.h"
#include "sim/html_report.h"
#include "sim/plugin_loader.h"
#include "sim/reporters.h"
#include "sim/runner.h"
#include "sim/scenario.h"
#include "sim/scenario_error.h"
#include "sim/scenario_recorder.h"
#include "sim/scenario_schema.h"

namespace {

// Scripts see these values, and the last paragraph of PrintHelp spells them out, so a change here
// needs the same change there.
constexpr int kExitOk = 0;
constexpr int kExitInternal = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPlugin = 3;
constexpr int kExitScenario = 4;
constexpr int kExitTimeout = 5;

// Written by hand and not derived from the parser: an option added to or changed in ParseArguments
// has to be changed here as well. The one computed part is the default plug-in path, looked up
// when the text is printed.
void PrintHelp(std::ostream& out) {
  out << "Usage: replay-host [options] [SCENARIO.json]\n"
         "       replay-host decode [options] [HEX...]   (bytes from a log as the plug-in\n"
         "                         reads them; replay-host decode --help)\n"
         "       replay-host schema      (the scenario format as a JSON Schema)\n"
         "\n"
         "Loads the replay plug-in the way the host application does and plays a scenario\n"
         "against a simulated back-end that speaks the real wire format: the host messages\n"
         "of the scenario go in, and every back-end request, answer, reply, notification\n"
         "and log line of the plug-in is reported.\n"
         "\n"
         "Options:\n"
         "  SCENARIO.json          the scenario to play (default: the built-in one, a\n"
         "                         presenter live for three hours); - reads it from\n"
         "                         standard input\n"
         "  --scenario FILE        the same, as an option\n"
         "  --plugin PATH          the plug-in library to load (default: the one built\n"
         "                         beside this program:\n"
         "                         " << sim::PluginLoader::DefaultPluginPath() << ")\n"
         "  --output text|ndjson   a readable report (default), or one JSON object per\n"
         "                         line for every event, written as it happens\n"
         "  --timeout-ms N         upper bound of the whole run in milliseconds (default:\n"
         "                         10 s plus what the scenario's pauses, rates, message\n"
         "                         count and latencies add up to); a run that hits it\n"
         "                         releases the plug-in, reports \"timeout\" naming each\n"
         "                         request still unanswered, and exits with 5\n"
         "  --quiet-ms N           once the back-end has answered every request and the\n"
         "                         plug-in's worker pool is idle, how long a run whose\n"
         "                         answers are not all in still waits for late events\n"
         "                         (default 300)\n"
         "  --now SECONDS          the clock that relative times (\"now-3h\", {now-1h})\n"
         "                         are resolved against (default: the scenario's \"now\",\n"
         "                         else the current time)\n"
         "  --report FILE.html     also write the run as one self-contained HTML page: the\n"
         "                         timeline of every window, heat curve, highlight and\n"
         "                         failure, with each message's details and the log\n"
         "                         (open it in any browser; it loads nothing else)\n"
         "  --record FILE          also write the run as a scenario that plays it again:\n"
         "                         the messages as sent, every reply as its bytes with\n"
         "                         its latency, the clock as \"now\" (docs/scenario.md)\n"
         "  --check                only read and validate the scenario, then exit\n"
         "  --print-default-scenario\n"
         "                         print the built-in scenario and exit\n"
         "  --version              the version of replay-host and of the plug-in it\n"
         "                         was built with, then exit\n"
         "  --help                 this text\n"
         "\n"
         "Relative times: \"now\", \"now-3h\", \"now+90s\", \"now-2h30m\" (units s, m, h).\n"
         "In reply fields write them as JSON strings; in message texts as placeholders in\n"
         "braces, e.g. \"{\\\"start_time\\\":{now-1h},\\\"end_time\\\":{now}}\".\n"
         "\n"
         "Every run ends with a load summary: answers per second, each message kind's\n"
         "latencies from OnMessage to its answer (p50, p90, p99, max), the requests\n"
         "without an answer, the plug-in's CPU per request and the peak memory.\n"
         "\n"
         "Exit status: 0 the run completed, 2 usage error (also a report file that cannot\n"
         "be written), 3 the plug-in cannot be loaded, 4 the scenario is invalid or cannot\n"
         "be read, 5 the run hit --timeout-ms, 1 anything else.\n";
}

// An empty optional means the option was not given, which Main needs to know: it then picks the
// built-in scenario, the default plug-in path, or the scenario's own clock before the current
// time.
struct Options {
  std::optional<std::string> scenario;  // a path, or "-" for standard input
  std::optional<std::string> plugin;
  bool ndjson = false;
  sim::RunOptions run;
  std::optional<int64_t> now;
  std::optional<std::string> report;
  std::optional<std::string> record;
  bool check = false;
  bool print_default = false;
  bool help = false;
  bool version = false;
};

// Carries every fault of the command line, CLI11's own parse errors included, so that Main has one
// type to catch and turn into kExitUsage.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value of a number option: decimal digits, at most `high`. Taken as text, so that a
// value that is no number says so (CLI11's range check calls it "not in range").
uint64_t NumberOption(const char* option, const std::string& text, uint64_t high, const char* unit) {
  const std::string wanted = std::string(option) + ": expected a number of " + unit + " from 0 to " +
                             std::to_string(high) + ", got \"" + text + "\"";
  // Signs, blanks, fractions and exponents are all refused here, so "-5" and "1.5" fail as not
  // being numbers, and the loop below sees digits alone.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) throw UsageError(wanted);
  uint64_t value = 0;
  for (char c : text) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so value can neither overflow nor pass `high`. With high = 600000
    // and the text "600001", value is 60000 at the last digit and (600000 - 1) / 10 is 59999, so
    // it throws; "600000" compares 60000 with 60000 and passes. The subtraction needs `high` to be
    // at least 9, which holds for the callers' limits.
    if (value > (high - digit) / 10) throw UsageError(wanted + ", which is out of range");
    value = value * 10 + digit;
  }
  return value;
}

// The options as PrintHelp tells them; CLI11's own help is not used, so that the text
// stays the one above.
Options ParseArguments(int argc, char** argv) {
  Options options;
  CLI::App app{"replay-host"};
  // The same options on every system: CLI11 would read "/x" as an option on Windows, and a
  // scenario path may well start with "/" there too.
  app.allow_windows_style_options(false);
  // Called without a name, this removes CLI11's built-in help flag. That frees -h and --help for
  // the plain flag below, which Main answers with PrintHelp.
  app.set_help_flag();
  // With the override disabled, a flag takes no value: "--help=false" is an error and not a way to
  // switch it off.
  app.add_flag("-h,--help", options.help)->disable_flag_override();
  app.add_flag("--version", options.version)->disable_flag_override();
  std::vector<std::string> scenarios;
  // Each --scenario takes exactly one value, so it does not swallow the arguments after it, and
  // repeated ones are all kept. They are counted together with the positional ones below, where
  // two scenarios get one clear message however they were given.
  app.add_option("--scenario", scenarios)->type_size(1)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--plugin", options.plugin);
  std::string output = "text";
  app.add_option("--output", output)->check(CLI::IsMember({"text", "ndjson"}));
  std::optional<std::string> timeout_ms;
  app.add_option("--timeout-ms", timeout_ms);
  std::optional<std::string> quiet_ms;
  app.add_option("--quiet-ms", quiet_ms);
  std::optional<std::string> now;
  app.add_option("--now", now);
  app.add_option("--report", options.report);
  app.add_option("--record", options.record);
  app.add_flag("--check", options.check)->disable_flag_override();
  app.add_flag("--print-default-scenario", options.print_default)->disable_flag_override();
  std::vector<std::string> positional;
  // A name without dashes makes this a positional argument. The vector accepts several, so that
  // too many are reported by the count below and not by CLI11.
  app.add_option("SCENARIO.json", positional);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    throw UsageError(e.what());
  }
  for (const std::string& extra : positional) scenarios.push_back(extra);
  if (scenarios.size() > 1) throw UsageError("only one scenario can be played per run");
  if (!scenarios.empty()) options.scenario = scenarios.front();
  // An empty name can still arrive, as in --report "", and would otherwise fail only when the file
  // is opened.
  if (options.report && options.report->empty()) throw UsageError("--report needs a file name");
  if (options.record && options.record->empty()) throw UsageError("--record needs a file name");
  options.ndjson = output == "ndjson";
  if (timeout_ms) {
    // The upper limit is 24 hours in milliseconds, the same day that DefaultTimeout is capped at.
    // Without the option, options.run keeps its own initial value.
    options.run.timeout = std::chrono::milliseconds(NumberOption("--timeout-ms", *timeout_ms, 86400000, "milliseconds"));
  }
  if (quiet_ms) options.run.quiet = std::chrono::milliseconds(NumberOption("--quiet-ms", *quiet_ms, 600000, "milliseconds"));
  if (now) options.now = static_cast<int64_t>(NumberOption("--now", *now, 1000000000000, "seconds"));
  return options;
}

int Main(int argc, char** argv) {
  // The subcommands are recognised before the options are parsed, since decode has options of its
  // own and gets everything after its name. A scenario file called "decode" therefore has to be
  // given as ./decode or with --scenario.
  if (argc > 1 && std::string(argv[1]) == "decode") {
    return sim::RunDecode(std::vector<std::string>(argv + 2, argv + argc), std::cin, std::cout, std::cerr);
  }
  // Only as the sole argument: with anything after it, "schema" is taken as a scenario path.
  if (argc == 2 && std::string(argv[1]) == "schema") {
    std::cout << sim::ScenarioSchema().dump(2) << "\n";
    return kExitOk;
  }
  Options options;
  try {
    options = ParseArguments(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << "replay-host: " << e.what() << "\n(replay-host --help describes every option)\n";
    return kExitUsage;
  }
  // The flags that only print are answered in a fixed order, help before version before the
  // built-in scenario, and before a scenario is read or the plug-in loaded. A faulty option
  // elsewhere on the line still wins, as parsing comes first.
  if (options.help) {
    PrintHelp(std::cout);
    return kExitOk;
  }
  if (options.version) {
    // GNU form: program (package) version; the package's release archive has the same.
    std::cout << "replay-host (pluginreplay) " REPLAY_VERSION_TEXT "\n";
    return kExitOk;
  }
  if (options.print_default) {
    std::cout << sim::DefaultScenarioText();
    return kExitOk;
  }

  const int64_t now = options.now ? *options.now : static_cast<int64_t>(std::time(nullptr));
  const std::string source = !options.scenario                        ? std::string("default (built-in)")
                             : *options.scenario == sim::kStandardInput ? std::string("standard input")
                                                                        : *options.scenario;
  sim::Scenario scenario;
  try {
    const sim::ScenarioSource text = options.scenario ? sim::ScenarioSource::Open(*options.scenario)
                                                      : sim::ScenarioSource(sim::DefaultScenarioText());
    // The scenario's own clock is known only after a first parse, so that one uses `now` and a
    // second may follow. If the scenario brings 1700000000, its "now-1h" has to become 1699996400,
    // whatever the time is today. Both parses use the same source object, so standard input is not
    // opened twice.
    scenario = sim::ParseScenario(text, now);
    // A scenario that brings its own clock (a recorded run) plays with it unless told otherwise.
    if (!options.now && scenario.clock && *scenario.clock != now) scenario = sim::ParseScenario(text, *scenario.clock);
  } catch (const sim::ScenarioFileError& e) {
    std::cerr << "replay-host: " << source << ": cannot read the scenario file: " << e.what() << "\n";
    return kExitScenario;
  } catch (const sim::ScenarioError& e) {
    // The pointer is the JSON pointer of the fault; text that is not JSON has none.
    const std::string where = !e.pointer().empty()                         ? "at " + e.pointer() + ": "
                              : e.message().rfind("not valid JSON", 0) == 0 ? ""
                                                                            : "at the document root: ";
    std::cerr << "replay-host: " << source << ": " << where << e.what() << "\n";
    return kExitScenario;
  }
  // Set after the last parse, because each parse replaces the whole scenario and would drop the
  // name.
  scenario.name = source;
  // Leaves before the plug-in is loaded, so a scenario can be checked where no plug-in is at hand.
  if (options.check) {
    std::cerr << "replay-host: " << source << ": valid scenario\n";
    return kExitOk;
  }

  // Declared ahead of the reporters and the Runner. Locals are destroyed in reverse order, so the
  // loader goes after everything that may still refer to the plug-in.
  std::unique_ptr<sim::PluginLoader> plugin;
  const std::string plugin_path = options.plugin ? *options.plugin : sim::PluginLoader::DefaultPluginPath();
  try {
    plugin = std::make_unique<sim::PluginLoader>(plugin_path);
  } catch (const sim::PluginLoadError& e) {
    std::cerr << "replay-host: " << e.what() << "\n";
    return kExitPlugin;
  }

  // The report's file is opened before the run, so a path that cannot be written is
  // known before anything is played.
  std::ofstream report_file;
  if (options.report) {
    // Binary mode keeps Windows from turning each line feed into two bytes. An existing file is
    // emptied here, even if the run then fails.
    report_file.open(*options.report, std::ios::binary | std::ios::trunc);
    if (!report_file) {
      std::cerr << "replay-host: cannot write the report " << *options.report << "\n";
      return kExitUsage;
    }
  }

  // The recorded scenario's file likewise.
  std::ofstream record_file;
  if (options.record) {
    record_file.open(*options.record, std::ios::binary | std::ios::trunc);
    if (!record_file) {
      std::cerr << "replay-host: cannot write the recorded scenario " << *options.record << "\n";
      return kExitUsage;
    }
  }

  std::unique_ptr<sim::Reporter> reporter;
  if (options.ndjson) {
    reporter = std::make_unique<sim::NdjsonReporter>(std::cout);
  } else {
    reporter = std::make_unique<sim::TextReporter>(std::cout);
  }
  std::unique_ptr<sim::HtmlReporter> html;
  std::unique_ptr<sim::TeeReporter> tee;
  if (options.report) {
    html = std::make_unique<sim::HtmlReporter>(report_file);
    tee = std::make_unique<sim::TeeReporter>(*reporter, *html);
  }
  // The sink is the one reporter the Runner talks to: the plain reporter, or the tee that feeds it
  // and the HTML page.
  sim::Reporter* sink = tee ? static_cast<sim::Reporter*>(tee.get()) : reporter.get();
  std::unique_ptr<sim::ScenarioRecorder> recorder;
  std::unique_ptr<sim::TeeReporter> recorded;
  if (options.record) {
    recorder = std::make_unique<sim::ScenarioRecorder>(scenario, record_file);
    // Wraps the sink chosen so far, so with both files requested an event goes through `recorded`
    // to the recorder and to `tee`, and from there to the standard output and the page. The sink
    // may be replaced only after this tee has been built on the old one.
    recorded = std::make_unique<sim::TeeReporter>(*sink, *recorder);
    sink = recorded.get();
  }
  sim::Runner runner(scenario, *plugin, *sink, options.run);
  const sim::RunResult result = runner.Run();
  // Has to come before the files are closed below, so that whatever the reporters still write at
  // the end reaches them.
  sink->Finish();
  // Goes to standard error, which keeps the ndjson on standard output free of other lines. Missing
  // answers alone do not change the exit status.
  for (const sim::UnansweredMessage& m : result.unanswered) {
    std::cerr << "replay-host: message #" << m.index << " (" << m.id << ") expected an answer and got none\n";
  }
  if (options.report) {
    // Closing flushes what is buffered, and a stream keeps its error state, so one test afterwards
    // catches a failed write at any point, such as a full disk. The run has been played by now,
    // hence kExitInternal and not the usage status of a failed open.
    report_file.close();
    if (!report_file) {
      std::cerr << "replay-host: cannot write the report " << *options.report << "\n";
      return kExitInternal;
    }
    std::cerr << "replay-host: report written to " << *options.report << "\n";
  }
  if (options.record) {
    record_file.close();
    if (!record_file) {
      std::cerr << "replay-host: cannot write the recorded scenario " << *options.record << "\n";
      return kExitInternal;
    }
    std::cerr << "replay-host: the run recorded as the scenario " << *options.record << "\n";
  }
  // Tested after both files are closed, so a run that hit its limit still leaves its report and
  // its recording. A file that could not be written has already returned 1 by then, which takes
  // precedence over 5.
  if (result.timed_out) {
    std::cerr << "replay-host: the run did not finish within " << result.timeout.count() << " ms";
    if (!result.outstanding.empty()) std::cerr << "; still unanswered:";
    for (const sim::OutstandingRequest& r : result.outstanding) {
      std::cerr << "\n  back-end request " << r.seq << " (" << r.function << "), waiting " << r.waiting.count() << " ms";
    }
    std::cerr << "\n";
    return kExitTimeout;
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // ndjson lines and reports are the same bytes on every platform.
  hostport::UseBinaryStandardStreams();
  // The last stop for what Main does not handle itself, such as an exception thrown during the
  // run. Letting it escape would end the process through std::terminate, without a message of ours
  // or the documented status 1.
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "replay-host: internal error: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "replay-host: internal error\n";
  }
  return kExitInternal;
}
