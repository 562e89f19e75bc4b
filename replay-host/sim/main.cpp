// replay-host: loads the replay plug-in as the host does and plays a scenario against a
// simulated back-end. See --help.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hostport/hostport.h"
#include "sim/plugin_loader.h"
#include "sim/reporters.h"
#include "sim/runner.h"
#include "sim/scenario.h"
#include "sim/scenario_error.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitInternal = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPlugin = 3;
constexpr int kExitScenario = 4;
constexpr int kExitTimeout = 5;

void PrintHelp(std::ostream& out) {
  out << "Usage: replay-host [options] [SCENARIO.json]\n"
         "\n"
         "Loads the replay plug-in the way the host application does and plays a scenario\n"
         "against a simulated back-end that speaks the real wire format: the host messages\n"
         "of the scenario go in, and every back-end request, answer, reply, notification\n"
         "and log line of the plug-in is reported.\n"
         "\n"
         "Options:\n"
         "  SCENARIO.json          the scenario to play (default: the built-in one, a\n"
         "                         presenter live for three hours)\n"
         "  --scenario FILE        the same, as an option\n"
         "  --plugin PATH          the plug-in library to load (default: the one built\n"
         "                         beside this program:\n"
         "                         " << sim::PluginLoader::DefaultPluginPath() << ")\n"
         "  --output text|ndjson   a readable report (default), or one JSON object per\n"
         "                         line for every event, written as it happens\n"
         "  --timeout-ms N         upper bound of the whole run in milliseconds (default\n"
         "                         10000); a run that hits it releases the plug-in,\n"
         "                         reports \"timeout\" and exits with 5\n"
         "  --quiet-ms N           how long nothing may happen before a run whose answers\n"
         "                         are not all in counts as finished (default 300)\n"
         "  --now SECONDS          the clock that relative times (\"now-3h\", {now-1h})\n"
         "                         are resolved against (default: the current time)\n"
         "  --check                only read and validate the scenario, then exit\n"
         "  --print-default-scenario\n"
         "                         print the built-in scenario and exit\n"
         "  --help                 this text\n"
         "\n"
         "Relative times: \"now\", \"now-3h\", \"now+90s\", \"now-2h30m\" (units s, m, h).\n"
         "In reply fields write them as JSON strings; in message texts as placeholders in\n"
         "braces, e.g. \"{\\\"start_time\\\":{now-1h},\\\"end_time\\\":{now}}\".\n"
         "\n"
         "Exit status: 0 the run completed, 2 usage error, 3 the plug-in cannot be loaded,\n"
         "4 the scenario is invalid, 5 the run hit --timeout-ms, 1 anything else.\n";
}

struct Options {
  std::optional<std::string> scenario;
  std::optional<std::string> plugin;
  bool ndjson = false;
  sim::RunOptions run;
  std::optional<int64_t> now;
  bool check = false;
  bool print_default = false;
  bool help = false;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

uint64_t ParseNumber(const std::string& option, const std::string& value, uint64_t limit) {
  if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 19) {
    throw UsageError(option + " expects a whole number, got \"" + value + "\"");
  }
  const uint64_t n = std::stoull(value);
  if (n > limit) throw UsageError(option + " expects at most " + std::to_string(limit) + ", got " + value);
  return n;
}

Options ParseArguments(int argc, char** argv) {
  Options options;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> inline_value;
    if (arg.rfind("--", 0) == 0) {
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        inline_value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
      }
    }
    const auto value = [&]() -> std::string {
      if (inline_value) return *inline_value;
      if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
      return args[++i];
    };
    const auto no_value = [&] {
      if (inline_value) throw UsageError(arg + " takes no value");
    };
    if (arg == "--help" || arg == "-h") {
      no_value();
      options.help = true;
    } else if (arg == "--scenario") {
      if (options.scenario) throw UsageError("only one scenario can be played per run");
      options.scenario = value();
    } else if (arg == "--plugin") {
      options.plugin = value();
    } else if (arg == "--output") {
      const std::string v = value();
      if (v == "ndjson") {
        options.ndjson = true;
      } else if (v == "text") {
        options.ndjson = false;
      } else {
        throw UsageError("--output expects text or ndjson, got \"" + v + "\"");
      }
    } else if (arg == "--timeout-ms") {
      options.run.timeout = std::chrono::milliseconds(ParseNumber(arg, value(), 86400000));
    } else if (arg == "--quiet-ms") {
      options.run.quiet = std::chrono::milliseconds(ParseNumber(arg, value(), 600000));
    } else if (arg == "--now") {
      options.now = static_cast<int64_t>(ParseNumber(arg, value(), 1000000000000));
    } else if (arg == "--check") {
      no_value();
      options.check = true;
    } else if (arg == "--print-default-scenario") {
      no_value();
      options.print_default = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw UsageError("unknown option " + arg);
    } else {
      if (options.scenario) throw UsageError("only one scenario can be played per run");
      options.scenario = arg;
    }
  }
  return options;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

int Main(int argc, char** argv) {
  Options options;
  try {
    options = ParseArguments(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << "replay-host: " << e.what() << "\n(replay-host --help describes every option)\n";
    return kExitUsage;
  }
  if (options.help) {
    PrintHelp(std::cout);
    return kExitOk;
  }
  if (options.print_default) {
    std::cout << sim::DefaultScenarioText();
    return kExitOk;
  }

  const int64_t now = options.now ? *options.now : static_cast<int64_t>(std::time(nullptr));
  const std::string source = options.scenario ? *options.scenario : std::string("default (built-in)");
  std::string text;
  if (options.scenario) {
    const std::optional<std::string> file = ReadFile(*options.scenario);
    if (!file) {
      std::cerr << "replay-host: " << *options.scenario << ": cannot read the scenario file\n";
      return kExitScenario;
    }
    text = *file;
  } else {
    text = sim::DefaultScenarioText();
  }
  sim::Scenario scenario;
  try {
    scenario = sim::ParseScenario(text, now);
  } catch (const sim::ScenarioError& e) {
    // The pointer is the JSON pointer of the fault; text that is not JSON has none.
    const std::string where = !e.pointer().empty()                         ? "at " + e.pointer() + ": "
                              : e.message().rfind("not valid JSON", 0) == 0 ? ""
                                                                            : "at the document root: ";
    std::cerr << "replay-host: " << source << ": " << where << e.what() << "\n";
    return kExitScenario;
  }
  scenario.name = source;
  if (options.check) {
    std::cerr << "replay-host: " << source << ": valid scenario\n";
    return kExitOk;
  }

  std::unique_ptr<sim::PluginLoader> plugin;
  const std::string plugin_path = options.plugin ? *options.plugin : sim::PluginLoader::DefaultPluginPath();
  try {
    plugin = std::make_unique<sim::PluginLoader>(plugin_path);
  } catch (const sim::PluginLoadError& e) {
    std::cerr << "replay-host: " << e.what() << "\n";
    return kExitPlugin;
  }

  std::unique_ptr<sim::Reporter> reporter;
  if (options.ndjson) {
    reporter = std::make_unique<sim::NdjsonReporter>(std::cout);
  } else {
    reporter = std::make_unique<sim::TextReporter>(std::cout);
  }
  sim::Runner runner(scenario, *plugin, *reporter, options.run);
  const sim::RunResult result = runner.Run();
  reporter->Finish();
  if (result.timed_out) {
    std::cerr << "replay-host: the run did not finish within " << options.run.timeout.count() << " ms\n";
    return kExitTimeout;
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // ndjson lines and reports are the same bytes on every platform.
  hostport::UseBinaryStandardStreams();
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "replay-host: internal error: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "replay-host: internal error\n";
  }
  return kExitInternal;
}
