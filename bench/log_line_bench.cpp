// Where one per-highlight line of message 36 goes in the formatting logger
// (formatting_logger.h): the line as a whole and its parts, side by side in one run, on
// the highlights of the benchmarks' reply (sample_values.cpp), one item after the other.
//
//   line/logger        FormattingLogger::Log through the host interface, as the plug-in
//                      calls it: the prefix and the body.
//   line/prefix        the logger's prefix alone: swprintf of level, file, line and
//                      function, the two names read by "%s" as multibyte texts.
//   line/prefix_wide   the same prefix from wide names ("%ls"): the same characters.
//   line/body          vswprintf of the line's format with its real arguments, the three
//                      texts as the plug-in hands them on POSIX (UTF-8, read by "%s").
//   line/body_wide     the same body from wide texts ("%ls"), what a "%s" reads on
//                      Windows: the same characters, checked before any timing.
//   line/body_numbers  the body's format with its texts left empty: the printf machinery
//                      and the four numbers alone.
//   convert/body       mbsrtowcs of the body's three texts: the conversion a "%s" of a
//                      wide format makes on POSIX.
//   convert/prefix     mbsrtowcs of the prefix's file and function names.
//   line/bare_call     vswprintf of an empty format: what one call of the wide printf
//                      family costs before it formats anything.
// Counter: units, the wide characters written per line.
//
//   log_line_bench --list | <part> <lines>   that many lines of one part, for callgrind
//                      (scripts/bench.sh takes the difference of <lines> and 0)
#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "formatting_logger.h"
#include "highlight_lines.h"
#include "sample_values.h"

namespace {

// The per-highlight line as ProcessHighlightReplayRsp logs it, the same with every "%s"
// read from a wide text ("%ls"), and its place.
const wchar_t* const kFormat = replay::kHighlightInfoLine;
const std::wstring& WideFormat() {
  static const std::wstring format = [] {
    std::wstring out;
    for (const wchar_t* at = kFormat; *at != L'\0'; ++at) {
      out += *at;
      if (at[0] == L'%' && at[1] == L's') out += L'l';
    }
    return out;
  }();
  return format;
}
constexpr const char* kFile = "app/pluginreplay/highlight_replay.cpp";
constexpr int kLine = 88;
constexpr const char* kFunction = "ReplayLogic::ProcessHighlightReplayRsp";
constexpr int kLevel = 20000;

std::wstring Widened(const std::string& utf8) {
  std::mbstate_t state{};
  const char* from = utf8.c_str();
  std::wstring out(utf8.size() + 1, L'\0');
  const size_t units = std::mbsrtowcs(out.data(), &from, out.size(), &state);
  out.resize(units == static_cast<size_t>(-1) ? 0 : units);
  return out;
}

struct Item {
  unsigned long long event_time;
  unsigned long type;
  unsigned long long vid;
  std::string vurl, event_name, title;
  std::wstring wide_vurl, wide_event_name, wide_title;
  unsigned long mark_user_count;
};

const std::vector<Item>& Items() {
  static const std::vector<Item> items = [] {
    std::vector<Item> out;
    for (const ZELKVIDEO::HighlightReplayItem& h : bench::MakeHighlightReplayRsp(1000, 1717200000).items) {
      Item item{static_cast<unsigned long long>(h.eventTime), static_cast<unsigned long>(h.type),
                static_cast<unsigned long long>(h.vid), h.vurl, h.eventName, h.title, Widened(h.vurl),
                Widened(h.eventName), Widened(h.title), static_cast<unsigned long>(h.markUserCount)};
      out.push_back(std::move(item));
    }
    return out;
  }();
  return items;
}

int Format(wchar_t* buffer, size_t size, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = std::vswprintf(buffer, size, format, args);
  va_end(args);
  return written;
}

int Body(wchar_t* buffer, size_t size, const Item& item) {
  return Format(buffer, size, kFormat, item.event_time, item.type, item.vid, item.vurl.c_str(),
                item.event_name.c_str(), item.title.c_str(), item.mark_user_count);
}

int WideBody(wchar_t* buffer, size_t size, const Item& item) {
  return Format(buffer, size, WideFormat().c_str(), item.event_time, item.type, item.vid, item.wide_vurl.c_str(),
                item.wide_event_name.c_str(), item.wide_title.c_str(), item.mark_user_count);
}

// One part of the line: the units it wrote for `item`, negative on failure.
using Part = int (*)(const Item& item);

bench::FormattingLogger& TheLogger() {
  static bench::FormattingLogger logger;
  return logger;
}

int Logger(const Item& item) {
  bench::FormattingLogger& logger = TheLogger();
  Zelk::IZelkLogger* host = &logger;
  const uint64_t units = logger.units();
  host->Log(kLevel, kFile, kLine, kFunction, kFormat, item.event_time, item.type, item.vid, item.vurl.c_str(),
            item.event_name.c_str(), item.title.c_str(), item.mark_user_count);
  return logger.failed() == 0 ? static_cast<int>(logger.units() - units) : -1;
}

int Prefix(const Item&) {
  wchar_t buffer[8192];
  const int written = std::swprintf(buffer, std::size(buffer), L"%d %s:%d %s ", kLevel, kFile, kLine, kFunction);
  benchmark::DoNotOptimize(buffer);
  return written;
}

int PrefixWide(const Item&) {
  static const std::wstring file = Widened(kFile);
  static const std::wstring function = Widened(kFunction);
  wchar_t buffer[8192];
  const int written =
      std::swprintf(buffer, std::size(buffer), L"%d %ls:%d %ls ", kLevel, file.c_str(), kLine, function.c_str());
  benchmark::DoNotOptimize(buffer);
  return written;
}

int BodyNarrow(const Item& item) {
  wchar_t buffer[8192];
  const int written = Body(buffer, std::size(buffer), item);
  benchmark::DoNotOptimize(buffer);
  return written;
}

int BodyWide(const Item& item) {
  wchar_t buffer[8192];
  const int written = WideBody(buffer, std::size(buffer), item);
  benchmark::DoNotOptimize(buffer);
  return written;
}

int BodyNumbers(const Item& item) {
  wchar_t buffer[8192];
  const int written =
      Format(buffer, std::size(buffer), kFormat, item.event_time, item.type, item.vid, "", "", "", item.mark_user_count);
  benchmark::DoNotOptimize(buffer);
  return written;
}

int Convert(const std::string& text, wchar_t* buffer, size_t size) {
  std::mbstate_t state{};
  const char* from = text.c_str();
  return static_cast<int>(std::mbsrtowcs(buffer, &from, size, &state));
}

int ConvertBody(const Item& item) {
  wchar_t buffer[4096];
  const int units = Convert(item.vurl, buffer, std::size(buffer)) + Convert(item.event_name, buffer, std::size(buffer)) +
                    Convert(item.title, buffer, std::size(buffer));
  benchmark::DoNotOptimize(buffer);
  return units;
}

int ConvertPrefix(const Item&) {
  static const std::string file = kFile;
  static const std::string function = kFunction;
  wchar_t buffer[4096];
  const int units = Convert(file, buffer, std::size(buffer)) + Convert(function, buffer, std::size(buffer));
  benchmark::DoNotOptimize(buffer);
  return units;
}

int BareCall(const Item&) {
  wchar_t buffer[8192];
  const int written = Format(buffer, std::size(buffer), L"");
  benchmark::DoNotOptimize(buffer);
  return written;
}

struct NamedPart {
  const char* name;
  Part part;
};

constexpr NamedPart kParts[] = {
    {"line/logger", Logger},           {"line/prefix", Prefix},
    {"line/prefix_wide", PrefixWide},  {"line/body", BodyNarrow},
    {"line/body_wide", BodyWide},      {"line/body_numbers", BodyNumbers},
    {"convert/body", ConvertBody},     {"convert/prefix", ConvertPrefix},
    {"line/bare_call", BareCall},
};

// Both forms of the body must write the same characters, or the comparison between
// them is of other work.
bool WideBodyIsTheSame() {
  for (const Item& item : Items()) {
    wchar_t narrow[8192];
    wchar_t wide[8192];
    const int a = Body(narrow, std::size(narrow), item);
    const int b = WideBody(wide, std::size(wide), item);
    if (a < 0 || a != b || std::wmemcmp(narrow, wide, static_cast<size_t>(a)) != 0) return false;
  }
  return true;
}

// Runs `part` on every item in turn.
void PerLine(benchmark::State& state, Part part) {
  const std::vector<Item>& items = Items();
  size_t next = 0;
  double units = 0;
  for (auto _ : state) {
    const int written = part(items[next]);
    if (written < 0) {
      state.SkipWithError("a line did not format");
      return;
    }
    units += written;
    benchmark::ClobberMemory();
    if (++next == items.size()) next = 0;
  }
  state.counters["units"] = units / static_cast<double>(state.iterations());
}

// `repetitions` lines of the part `name`, for callgrind (scripts/bench.sh takes the
// difference of a run of N and one of none); 2 when there is no such part, 1 when a line
// failed.
int RunCounted(const std::string& name, long repetitions) {
  for (const NamedPart& named : kParts) {
    if (name != named.name) continue;
    const std::vector<Item>& items = Items();
    for (long i = 0; i < repetitions; ++i) {
      if (named.part(items[static_cast<size_t>(i) % items.size()]) < 0) return 1;
    }
    return 0;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // As host_bench: the plug-in's "%s" texts are UTF-8, read in a UTF-8 locale.
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
    std::fprintf(stderr, "log_line_bench: no C.UTF-8 locale\n");
    return 1;
  }
  if (!WideBodyIsTheSame()) {
    std::fprintf(stderr, "log_line_bench: the wide body differs from the multibyte one\n");
    return 1;
  }
  if (argc == 2 && std::string(argv[1]) == "--list") {
    for (const NamedPart& named : kParts) std::printf("%s\n", named.name);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]).rfind("--", 0) != 0) return RunCounted(argv[1], std::atol(argv[2]));
  for (const NamedPart& named : kParts) {
    const Part part = named.part;
    benchmark::RegisterBenchmark(named.name, [part](benchmark::State& state) { PerLine(state, part); });
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
