// Prints the one benchmark table from Google Benchmark's JSON output files.
//
//   bench_table codec.json plugin.json
//
// Every comparison is a ratio of two benchmarks of the same run (medians of their
// repetitions where there are several), so the drift of a shared machine cancels out
// as far as it can. Exit status 0 whatever the targets say: the table reports, it
// does not judge the build.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

// One run of a benchmark: a repetition, or the single run of one process.
struct Run {
  double real_ns = 0;
  double cpu_ns = 0;
  std::map<std::string, double> counters;
};

// A benchmark's figures: the medians over its runs (repetitions, and the processes of
// the same benchmark given in several files), and the runs themselves for the spread.
struct Result {
  double real_ns = 0;
  double cpu_ns = 0;
  std::map<std::string, double> counters;
  std::string error;
  std::string label;  // what the benchmark said beside its figures (why a figure is absent)
  std::vector<Run> runs;
};

double MedianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The medians of `result.runs` into the result's own fields.
void TakeMedians(Result& result) {
  std::vector<double> real;
  std::vector<double> cpu;
  std::map<std::string, std::vector<double>> counters;
  for (const Run& run : result.runs) {
    real.push_back(run.real_ns);
    cpu.push_back(run.cpu_ns);
    for (const auto& [name, value] : run.counters) counters[name].push_back(value);
  }
  result.real_ns = MedianOf(real);
  result.cpu_ns = MedianOf(cpu);
  result.counters.clear();
  for (const auto& [name, values] : counters) result.counters[name] = MedianOf(values);
}

// Brings the library's time units to one scale, so that 2.5 with "us" becomes 2500. Any other
// unit, "ns" included, passes through unchanged.
double ToNanoseconds(double value, const std::string& unit) {
  if (unit == "us") return value * 1e3;
  if (unit == "ms") return value * 1e6;
  if (unit == "s") return value * 1e9;
  return value;
}

// The benchmark's own name, without the suffixes the library appends.
std::string BaseName(std::string name) {
  // Each cut runs from the suffix to the end of the name:
  // "growth/36/plug-in/paired/10/iterations:1/repeats:1" becomes "growth/36/plug-in/paired/10".
  // The lookups in main use these bare names, so a suffix left standing here would make the
  // benchmark look as if it had not run.
  for (const char* suffix : {"/manual_time", "/real_time"}) {
    const size_t at = name.find(suffix);
    if (at != std::string::npos) name.erase(at);
  }
  for (const char* marker : {"/iterations:", "/repeats:"}) {
    const size_t at = name.find(marker);
    if (at != std::string::npos) name.erase(at);
  }
  return name;
}

// The library writes user counters as plain fields beside its own, so Load tells them apart by
// exclusion: a numeric field not listed here becomes a counter. A counter that shares one of these
// names would be lost.
const char* const kKnownFields[] = {"name", "family_index", "per_family_instance_index", "run_name", "run_type",
                                    "repetitions", "repetition_index", "threads", "iterations", "real_time",
                                    "cpu_time", "time_unit", "aggregate_name", "aggregate_unit", "bytes_per_second",
                                    "items_per_second", "error_occurred", "error_message", "label", "threads"};

bool IsKnownField(const std::string& key) {
  for (const char* known : kKnownFields) {
    if (key == known) return true;
  }
  return false;
}

// Instructions per codec operation, from the files that hold an "instructions" object
// (written by scripts/bench.sh --instructions).
std::map<std::string, double> LoadInstructions(const std::vector<std::string>& files) {
  // Takes the same file list as Load and passes over what it cannot use without a word: a file
  // that does not open or parse comes back as a discarded document instead of an exception, and
  // Load is the one that reports it.
  std::map<std::string, double> counts;
  for (const std::string& file : files) {
    std::ifstream in(file);
    const json document = json::parse(in, nullptr, false);
    if (document.is_discarded() || !document.contains("instructions")) continue;
    for (const auto& item : document["instructions"].items()) {
      // When two files count the same operation, the later one on the command line wins.
      if (item.value().is_number()) counts[item.key()] = item.value();
    }
  }
  return counts;
}

// The library writes the spread of a counter that is zero in every repetition (its
// coefficient of variation, 0/0) as NaN, which JSON does not have: read as null.
std::string WithoutNaN(std::istream& in) {
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The five characters of ": NaN" give way to ": null", and the search goes on from the same
  // place, which no longer matches, so the loop ends. The null is no number, so Load does not take
  // it as a counter.
  for (size_t at = text.find(": NaN"); at != std::string::npos; at = text.find(": NaN", at)) {
    text.replace(at, 5, ": null");
  }
  return text;
}

// Every run of each benchmark, over all files, and their medians; a file that holds only
// the library's aggregates gives its median as a single run.
std::map<std::string, Result> Load(const std::vector<std::string>& files) {
  std::map<std::string, Result> results;
  std::map<std::string, Result> medians;
  for (const std::string& file : files) {
    std::ifstream in(file);
    if (!in) {
      std::fprintf(stderr, "bench_table: cannot read %s\n", file.c_str());
      continue;
    }
    const json document = json::parse(WithoutNaN(in), nullptr, false);
    if (document.is_discarded() || !document.contains("benchmarks")) {
      if (document.is_discarded() || !document.contains("instructions")) {
        std::fprintf(stderr, "bench_table: %s is not benchmark output\n", file.c_str());
      }
      continue;
    }
    for (const json& entry : document["benchmarks"]) {
      const std::string name = BaseName(entry.value("run_name", entry.value("name", std::string())));
      Result result;
      const std::string unit = entry.value("time_unit", std::string("ns"));
      result.real_ns = ToNanoseconds(entry.value("real_time", 0.0), unit);
      result.cpu_ns = ToNanoseconds(entry.value("cpu_time", 0.0), unit);
      if (entry.value("error_occurred", false)) result.error = entry.value("error_message", std::string("error"));
      result.label = entry.value("label", std::string());
      for (const auto& item : entry.items()) {
        if (!IsKnownField(item.key()) && item.value().is_number()) result.counters[item.key()] = item.value();
      }
      const std::string run_type = entry.value("run_type", std::string("iteration"));
      Run run{result.real_ns, result.cpu_ns, result.counters};
      if (run_type == "aggregate") {
        if (entry.value("aggregate_name", std::string()) == "median") {
          result.runs.push_back(run);
          medians[name] = result;
        }
        continue;
      }
      Result& kept = results[name];
      if (!result.error.empty()) kept.error = result.error;
      if (!result.label.empty()) kept.label = result.label;
      kept.runs.push_back(run);
    }
  }
  for (auto& [name, result] : medians) {
    if (results.count(name) == 0) results[name] = result;
  }
  for (auto& [name, result] : results) TakeMedians(result);
  return results;
}

// A counter's value in every run.
std::vector<double> CounterRuns(const Result* result, const std::string& name) {
  std::vector<double> values;
  if (result == nullptr) return values;
  for (const Run& run : result->runs) {
    auto it = run.counters.find(name);
    if (it != run.counters.end()) values.push_back(it->second);
  }
  return values;
}

// measured / baseline run by run, the i-th run of one against the i-th of the other.
std::vector<double> RatioRuns(const Result& measured, const Result& baseline, bool cpu) {
  std::vector<double> values;
  const size_t n = std::min(measured.runs.size(), baseline.runs.size());
  for (size_t i = 0; i < n; ++i) {
    const double m = cpu ? measured.runs[i].cpu_ns : measured.runs[i].real_ns;
    const double b = cpu ? baseline.runs[i].cpu_ns : baseline.runs[i].real_ns;
    if (b > 0) values.push_back(m / b);
  }
  return values;
}

// "low-high" of the values, or "" for fewer than two (an exact count, a single run);
// counts of a hundred and more without decimals.
std::string SpreadText(const std::vector<double>& values) {
  if (values.size() < 2) return "";
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  char text[48];
  if (*high >= 100) {
    std::snprintf(text, sizeof(text), "%.0f-%.0f", *low, *high);
  } else {
    std::snprintf(text, sizeof(text), "%.2f-%.2f", *low, *high);
  }
  return text;
}

// The values scaled, for a spread in the unit the row prints (ns to us, say).
std::vector<double> Scaled(std::vector<double> values, double factor) {
  for (double& value : values) value *= factor;
  return values;
}

// A count as the table prints it: whole, without separators.
std::string Whole(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.0f", value);
  return text;
}

// The unit is chosen from the unrounded value: 1500 gives "1.50 us", while 999.96 is still below
// the limit and prints as "1000.0 ns". Zero and negative values fall through to nanoseconds.
std::string Duration(double ns) {
  char text[32];
  if (ns >= 1e9) {
    std::snprintf(text, sizeof(text), "%.3f s", ns / 1e9);
  } else if (ns >= 1e6) {
    std::snprintf(text, sizeof(text), "%.2f ms", ns / 1e6);
  } else if (ns >= 1e3) {
    std::snprintf(text, sizeof(text), "%.2f us", ns / 1e3);
  } else {
    std::snprintf(text, sizeof(text), "%.1f ns", ns);
  }
  return text;
}

class Table {
 public:
  explicit Table(const std::map<std::string, Result>& results) : results_(results) {}

  // The pointer leads into the results map, which the table does not change, so it stays valid
  // between rows. Null means the benchmark is in none of the loaded files.
  const Result* Find(const std::string& name) const {
    auto it = results_.find(name);
    if (it == results_.end()) return nullptr;
    return &it->second;
  }

  void Section(const char* title) {
    std::printf("\n%s\n", title);
    std::printf("  %-60s %14s %14s %8s %11s %8s  %s\n", "", "measured", "baseline", "ratio", "spread", "target",
                "met");
  }

  // measured / baseline, against a target ratio.
  void Ratio(const std::string& label, const std::string& measured, const std::string& baseline, bool cpu,
             double target) {
    const Result* m = Find(measured);
    const Result* b = Find(baseline);
    if (m == nullptr || b == nullptr || !m->error.empty() || !b->error.empty()) {
      Missing(label, m, b);
      return;
    }
    const double mt = cpu ? m->cpu_ns : m->real_ns;
    const double bt = cpu ? b->cpu_ns : b->real_ns;
    Row(label, Duration(mt), Duration(bt), bt > 0 ? mt / bt : 0, target, SpreadText(RatioRuns(*m, *b, cpu)));
  }

  // The median of the runs' values against `target`, their spread beside it.
  void RowOfRuns(const std::string& label, const std::string& measured, const std::string& baseline,
                 const std::vector<double>& values, double target) {
    Row(label, measured, baseline, MedianOf(values), target, SpreadText(values));
  }

  void Row(const std::string& label, const std::string& measured, const std::string& baseline, double value,
           double target, const std::string& spread = "") {
    const bool met = value <= target;
    char value_text[16];
    char target_text[16];
    std::snprintf(value_text, sizeof(value_text), "%.2f", value);
    std::snprintf(target_text, sizeof(target_text), "<=%.2f", target);
    std::printf("  %-60s %14s %14s %8s %11s %8s  %s\n", label.c_str(), measured.c_str(), baseline.c_str(), value_text,
                spread.c_str(), target_text, met ? "yes" : "NOT MET");
    ++rows_;
    if (!met) ++unmet_;
  }

  // A value that must stay within [low, high].
  void RowWithin(const std::string& label, const std::string& measured, const std::string& baseline, double value,
                 double low, double high, const std::string& spread = "") {
    const bool met = value >= low && value <= high;
    char value_text[16];
    char target_text[24];
    std::snprintf(value_text, sizeof(value_text), "%.2f", value);
    std::snprintf(target_text, sizeof(target_text), "%.1f-%.1f", low, high);
    std::printf("  %-60s %14s %14s %8s %11s %8s  %s\n", label.c_str(), measured.c_str(), baseline.c_str(), value_text,
                spread.c_str(), target_text, met ? "yes" : "NOT MET");
    ++rows_;
    if (!met) ++unmet_;
  }

  // measured / baseline for information, without a target.
  void InfoRatio(const std::string& label, const std::string& measured, const std::string& baseline) {
    const Result* m = Find(measured);
    const Result* b = Find(baseline);
    if (m == nullptr || b == nullptr || !m->error.empty() || !b->error.empty() || b->cpu_ns <= 0) return;
    char ratio[16];
    std::snprintf(ratio, sizeof(ratio), "%.2f", m->cpu_ns / b->cpu_ns);
    Info(label, Duration(m->cpu_ns), Duration(b->cpu_ns), ratio, SpreadText(RatioRuns(*m, *b, true)));
  }

  void Info(const std::string& label, const std::string& measured, const std::string& baseline,
            const std::string& value, const std::string& spread = "") {
    std::printf("  %-60s %14s %14s %8s %11s %8s  %s\n", label.c_str(), measured.c_str(), baseline.c_str(),
                value.c_str(), spread.c_str(), "", "");
  }

  void Missing(const std::string& label, const Result* m, const Result* b) {
    // Either pointer may be null, which reads as "not run". When both sides carry an error the
    // baseline's is shown, as it is looked at last.
    std::string why = "not run";
    if (m != nullptr && !m->error.empty()) why = m->error;
    if (b != nullptr && !b->error.empty()) why = b->error;
    std::printf("  %-60s %s\n", label.c_str(), ("MISSING: " + why).c_str());
    ++rows_;
    ++unmet_;
  }

  int rows() const { return rows_; }
  int unmet() const { return unmet_; }

 private:
  const std::map<std::string, Result>& results_;
  int rows_ = 0;
  int unmet_ = 0;
};

// Accepts the null that Find returns and gives 0 for an absent counter, so calls can be chained
// without checks. Many callers therefore treat 0 as "not measured" and test for a value above it.
double Counter(const Result* result, const char* name) {
  if (result == nullptr) return 0;
  auto it = result->counters.find(name);
  return it == result->counters.end() ? 0 : it->second;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_table <benchmark.json>...\n");
    return 2;
  }
  const std::map<std::string, Result> results = Load(std::vector<std::string>(argv + 1, argv + argc));
  Table table(results);
  const char* const messages[] = {"HighlightReplayRsp", "GetLivingInfoRsp", "LiveBarrageThermodynamicRsp"};

  table.Section("Codec: JCE against protobuf on the same values (CPU time, medians)");
  for (const char* message : messages) {
    const std::string m = message;
    table.Ratio(m + " decode, JCE / protobuf", "codec/decode/" + m + "/jce", "codec/decode/" + m + "/protobuf", true,
                1.0);
    table.InfoRatio("  the same against bytes fields (no UTF-8 check)", "codec/decode/" + m + "/jce",
                    "codec/decode/" + m + "/protobuf_bytes");
    table.Ratio(m + " encode, JCE / protobuf", "codec/encode/" + m + "/jce", "codec/encode/" + m + "/protobuf", true,
                1.0);
    table.InfoRatio("  the same against bytes fields", "codec/encode/" + m + "/jce",
                    "codec/encode/" + m + "/protobuf_bytes");
    table.Ratio(m + " reply packet, DecodeTupResponse / pb decode", "codec/reply/" + m + "/jce",
                "codec/decode/" + m + "/protobuf", true, 1.0);
    table.InfoRatio("  the same against protobuf with its Arena", "codec/reply/" + m + "/jce",
                    "codec/decode/" + m + "/arena");
    if (m == "GetLivingInfoRsp") {
      table.Ratio("  read in place (the plug-in's reply decode) / pb decode", "codec/view/" + m + "/jce",
                  "codec/decode/" + m + "/protobuf", true, 1.0);
    }
    table.InfoRatio(m + " floor: JCE decode / memcpy of its bytes", "codec/decode/" + m + "/jce",
                    "codec/copy/" + m + "/memcpy");
  }

  const std::map<std::string, double> instructions =
      LoadInstructions(std::vector<std::string>(argv + 1, argv + argc));
  // An operation's instructions, 0 when it was not counted.
  const auto count = [&](const std::string& name) {
    auto it = instructions.find(name);
    return it == instructions.end() ? 0.0 : it->second;
  };
  if (!instructions.empty()) {
    std::printf("\nInstructions per operation (callgrind: exact, independent of the machine's load)\n");
    std::printf("  %-60s %14s %14s %8s %11s %8s  %s\n", "", "JCE", "protobuf", "ratio", "", "target", "met");
    for (const char* message : messages) {
      const std::string m = message;
      for (const char* operation : {"decode", "encode", "reply"}) {
        const double jce = count(std::string(operation) + "/" + m + "/jce");
        // The reply packet is set against protobuf's decode of the bare message.
        const std::string pb_operation = std::string(operation) == "reply" ? "decode" : operation;
        const double pb = count(pb_operation + "/" + m + "/protobuf");
        if (jce <= 0 || pb <= 0) continue;
        char jce_text[32];
        char pb_text[32];
        char ratio[16];
        std::snprintf(jce_text, sizeof(jce_text), "%.0f", jce);
        std::snprintf(pb_text, sizeof(pb_text), "%.0f", pb);
        std::snprintf(ratio, sizeof(ratio), "%.2f", jce / pb);
        // The plug-in reads the living-info reply in place (the view row below): its
        // owning-struct reply is the codec's alone, reported without a target.
        const bool living = m == "GetLivingInfoRsp";
        const double arena = count("decode/" + m + "/arena");
        if (living && std::string(operation) == "reply") {
          table.Info(m + " reply into the owning struct", jce_text, pb_text, ratio);
          const double view = count("view/" + m + "/jce");
          if (view > 0) {
            std::snprintf(jce_text, sizeof(jce_text), "%.0f", view);
            table.Row(m + " reply read in place (the plug-in's)", jce_text, pb_text, view / pb, 0.5);
            if (arena > 0) {
              std::snprintf(pb_text, sizeof(pb_text), "%.0f", arena);
              table.Row("  against protobuf with its Arena", jce_text, pb_text, view / arena, 0.7);
            }
          }
          continue;
        }
        // Every decode, reply and encode at most half of protobuf's.
        table.Row(m + " " + operation, jce_text, pb_text, jce / pb, 0.5);
        // The reply packet also against protobuf's decode on its Arena.
        if (std::string(operation) == "reply" && arena > 0) {
          std::snprintf(pb_text, sizeof(pb_text), "%.0f", arena);
          std::snprintf(ratio, sizeof(ratio), "%.2f", jce / arena);
          table.Info("  against protobuf with its Arena", jce_text, pb_text, ratio);
        }
      }
    }
  }

  // Whole answers: the plug-in's reply-to-text against protobuf's decode-and-print.
  struct AnswerRow {
    const char* id;
    const char* label;
  };
  const AnswerRow answers[] = {{"35", "message 35, 2,880 buckets"},
                               {"36", "message 36, 1,000 highlights + 10 moments"},
                               {"36q", "message 36, the same, every title quoted"},
                               {"37", "message 37, 8 stream lines"}};
  if (!instructions.empty()) {
    bool any = false;
    for (const AnswerRow& a : answers) any = any || count(std::string("answer/") + a.id + "/plug-in") > 0;
    if (any) {
      std::printf("\nWhole answers, instructions (callgrind): reply bytes in, text out / protobuf parse + print\n");
      std::printf("  %-60s %14s %14s %8s %11s %8s  %s\n", "", "measured", "baseline", "ratio", "", "target", "met");
      for (const AnswerRow& a : answers) {
        const std::string base = std::string("answer/") + a.id + "/";
        const double plugin = count(base + "plug-in");
        const double pb = count(base + "protobuf");
        const double arena = count(base + "arena");
        const double today = count(base + "today");
        char m[32];
        char b[32];
        char r[16];
        if (plugin > 0 && pb > 0) {
          std::snprintf(m, sizeof(m), "%.0f", plugin);
          std::snprintf(b, sizeof(b), "%.0f", pb);
          table.Row(std::string(a.label) + ", plug-in / protobuf", m, b, plugin / pb, 0.2);
        }
        if (plugin > 0 && arena > 0) {
          std::snprintf(m, sizeof(m), "%.0f", plugin);
          std::snprintf(b, sizeof(b), "%.0f", arena);
          std::snprintf(r, sizeof(r), "%.2f", plugin / arena);
          table.Info("  against protobuf with its Arena", m, b, r);
        }
        if (plugin > 0 && today > 0) {
          std::snprintf(m, sizeof(m), "%.0f", plugin);
          std::snprintf(b, sizeof(b), "%.0f", today);
          std::snprintf(r, sizeof(r), "%.2f", plugin / today);
          table.Info("  against today's path", m, b, r);
          std::snprintf(m, sizeof(m), "%.0f", today);
          std::snprintf(b, sizeof(b), "%.0f", pb);
          std::snprintf(r, sizeof(r), "%.2f", pb > 0 ? today / pb : 0);
          table.Info("  today's path / protobuf", m, b, r);
        }
      }
    }
  }

  // The host's path in instructions: every thread, the start and the warm-up taken off
  // (scripts/bench.sh). A wake-up costs few instructions, the kernel's part is not
  // counted: these rows say what the plug-in's own code does per answer. For the same
  // reason message 37 is not held to wake-ups here: a wake-up is a few hundred user-space
  // instructions against microseconds in the kernel, so any user-space work at all reads as
  // many of them. Its target in instructions stands with its timed row, counted in user
  // and kernel space (host_bench).
  if (!instructions.empty() && instructions.count("host/36/lean") > 0) {
    std::printf("\nHost path, instructions (callgrind, every thread) / protobuf parse + print\n");
    std::printf("  %-60s %14s %14s %8s %11s %8s  %s\n", "", "measured", "baseline", "ratio", "", "target", "met");
    for (const auto& [id, label] : {std::pair<const char*, const char*>{"35", "message 35, 2,880 buckets"},
                                    std::pair<const char*, const char*>{"36", "message 36, 1,000 highlights + 10 moments"}}) {
      const double lean = count(std::string("host/") + id + "/lean");
      const double formatted = count(std::string("host/") + id + "/formatted");
      const double pb = count(std::string("host/") + id + "/protobuf");
      if (lean > 0 && pb > 0) table.Row(std::string(label), Whole(lean), Whole(pb), lean / pb, 0.2);
      // With a logger that formats every line, the logger's own formatting is in the
      // figure: its target is on the plug-in's part of a logged line (below, with the line).
      if (formatted > 0 && pb > 0) {
        char ratio[16];
        std::snprintf(ratio, sizeof(ratio), "%.2f", formatted / pb);
        table.Info(std::string(label) + ", formatting logger", Whole(formatted), Whole(pb), ratio);
      }
    }
    const double living = count("host/37/lean");
    const double living_inline = count("host/37/inline");
    const double wake = count("host/wake");
    if (living > 0 && living_inline > 0 && wake > 0) {
      char ratio[16];
      std::snprintf(ratio, sizeof(ratio), "%.2f", (living - living_inline) / wake);
      table.Info("message 37, 8 lines, beyond its inline work / one wake-up (user space)", Whole(living - living_inline),
                 Whole(wake), ratio);
      if (count("host/37/protobuf") > 0) {
        table.Row("message 37, 8 lines, the whole answer / protobuf", Whole(living), Whole(count("host/37/protobuf")),
                  living / count("host/37/protobuf"), 0.2);
      }
      if (count("host/37/skeleton") > 0) {
        std::snprintf(ratio, sizeof(ratio), "%.2f", (living - living_inline) / count("host/37/skeleton"));
        table.Info("  beyond its inline work / the skeleton (pool, service, promise)", Whole(living - living_inline),
                   Whole(count("host/37/skeleton")), ratio);
        table.Info("  the plug-in's own, beyond its inline work and the skeleton",
                   Whole(living - living_inline - count("host/37/skeleton")), "", "");
      }
    }
    for (const char* id : {"38", "39"}) {
      const double all = count(std::string("host/") + id + "/lean");
      if (all > 0) table.Info(std::string("message ") + id + ", the whole answer", Whole(all), "", "");
    }
  }

  table.Section("Whole answers: reply bytes in, delivered text out / protobuf parse + print (CPU time, medians)");
  for (const AnswerRow& a : answers) {
    const std::string base = std::string("answer/") + a.id + "/";
    table.Ratio(std::string(a.label) + ", plug-in / protobuf", base + "plug-in", base + "protobuf", true, 0.2);
    table.InfoRatio("  against protobuf with its Arena", base + "plug-in", base + "arena");
    table.InfoRatio("  against today's path", base + "plug-in", base + "today");
    table.InfoRatio("  today's path / protobuf", base + "today", base + "protobuf");
  }

  // Whole answers where the host gets them (host_bench, each case in a process of its own,
  // glibc as it comes): CPU of every thread, page faults and switches per answer.
  table.Section("Host path: OnMessage to the host's callback, CPU of all threads / protobuf parse + print");
  struct HostRow {
    const char* id;
    const char* label;
    double protobuf_target;  // 0: none (no twin, or judged against its wake-ups)
    double faults_target;    // < 0: none
  };
  const HostRow host_rows[] = {{"35", "message 35, 2,880 buckets", 0.2, -1},
                               {"36", "message 36, 1,000 highlights + 10 moments", 0.2, 2},
                               {"36big", "message 36, 100,000 highlights + 10 moments", 0, 246},
                               {"37", "message 37, 8 stream lines", 0, -1},
                               {"38", "message 38, all replay info (4 calls)", 0, -1},
                               {"39", "message 39, update replay info (3 calls)", 0, -1}};
  for (const HostRow& h : host_rows) {
    for (const char* logger : {"lean", "formatted"}) {
      const Result* r = table.Find(std::string("host/") + h.id + "/" + logger);
      const bool formatted = std::string(logger) == "formatted";
      const std::string label = std::string(h.label) + (formatted ? ", formatting logger" : "");
      if (r == nullptr || !r->error.empty()) {
        // Only the rows with a target are owed; the others are information.
        if (!formatted) table.Missing(label, r, nullptr);
        continue;
      }
      // The logger's own formatting is in the formatted rows' figure, so they are
      // information; the plug-in's part of a logged line has its target with the line.
      const double protobuf_target = formatted ? 0 : h.protobuf_target;
      if (Counter(r, "protobuf_cpu_ns") > 0) {
        if (protobuf_target > 0) {
          table.RowOfRuns(label + ", steady", Duration(Counter(r, "host_cpu_ns")),
                          Duration(Counter(r, "protobuf_cpu_ns")), CounterRuns(r, "ratio"), protobuf_target);
        } else {
          char ratio[16];
          std::snprintf(ratio, sizeof(ratio), "%.2f", Counter(r, "ratio"));
          table.Info(label + ", steady", Duration(Counter(r, "host_cpu_ns")), Duration(Counter(r, "protobuf_cpu_ns")),
                     ratio, SpreadText(CounterRuns(r, "ratio")));
        }
      } else {
        table.Info(label + ", steady", Duration(Counter(r, "host_cpu_ns")), "", "");
      }
      // Message 37's work is a few microseconds: what the host pays is the hand-overs,
      // the three the design has (the task to a worker, the request to the service, the
      // reply back to the worker). The stand-in host's own three, the skeleton with no work
      // of the plug-in's, cost more than three of the ping-pong's wake-ups (each about a
      // tenth more: the same futex calls, across the cores of 20 threads), so the target
      // is on what the plug-in adds beyond its inline work and the skeleton, in wake-ups
      // of the same run: at most half of one. The figure against three wake-ups stands
      // beside it.
      if (std::string(h.id) == "37" && !formatted) {
        char over_inline[16];
        std::snprintf(over_inline, sizeof(over_inline), "%.2f", Counter(r, "over_inline_wakes"));
        table.Info("  beyond its inline work, in wake-ups", Duration(Counter(r, "host_cpu_ns") - Counter(r, "inline_cpu_ns")),
                   Duration(Counter(r, "wake_cpu_ns")), over_inline, SpreadText(CounterRuns(r, "over_inline_wakes")));
        char skeleton[16];
        std::snprintf(skeleton, sizeof(skeleton), "%.2f",
                      Counter(r, "wake_cpu_ns") > 0 ? Counter(r, "skeleton_cpu_ns") / Counter(r, "wake_cpu_ns") : 0);
        table.Info("    the skeleton (pool, service, promise; no work) / one wake-up",
                   Duration(Counter(r, "skeleton_cpu_ns")), Duration(Counter(r, "wake_cpu_ns")), skeleton);
        table.RowOfRuns("  the plug-in's own beyond its inline work and the skeleton, in wake-ups",
                        Duration(Counter(r, "host_cpu_ns") - Counter(r, "inline_cpu_ns") - Counter(r, "skeleton_cpu_ns")),
                        Duration(Counter(r, "wake_cpu_ns")), CounterRuns(r, "over_skeleton_wakes"), 0.5);
        // The same in instructions of user and kernel space, counted by the processor in
        // the same rounds: a wake-up is mostly the kernel's work, which callgrind does not
        // see. For information: many machines (virtual ones above all) count none.
        const std::string in_instructions = "  beyond its inline work, in wake-ups' instructions (user+kernel)";
        if (Counter(r, "instructions_counted") > 0 && Counter(r, "wake_instructions") > 0) {
          std::snprintf(over_inline, sizeof(over_inline), "%.2f", Counter(r, "over_inline_wakes_instructions"));
          table.Info(in_instructions, Whole(Counter(r, "host_instructions") - Counter(r, "inline_instructions")),
                     Whole(Counter(r, "wake_instructions")), over_inline,
                     SpreadText(CounterRuns(r, "over_inline_wakes_instructions")));
          std::snprintf(skeleton, sizeof(skeleton), "%.2f",
                        Counter(r, "skeleton_instructions") / Counter(r, "wake_instructions"));
          table.Info("    the skeleton / one wake-up, instructions (user+kernel)",
                     Whole(Counter(r, "skeleton_instructions")), Whole(Counter(r, "wake_instructions")), skeleton);
        } else {
          table.Info(in_instructions, "not measured: " + (r->label.empty() ? std::string("no instruction counter") : r->label),
                     "", "");
        }
      }
      char faults[16];
      char switches[16];
      std::snprintf(faults, sizeof(faults), "%.1f", Counter(r, "faults"));
      std::snprintf(switches, sizeof(switches), "%.1f", Counter(r, "switches"));
      if (h.faults_target >= 0 && !formatted) {
        table.RowOfRuns("  page faults per steady answer", faults, "", CounterRuns(r, "faults"), h.faults_target);
      } else {
        table.Info("  page faults per steady answer", faults, "", "", SpreadText(CounterRuns(r, "faults")));
      }
      table.Info("  context switches per steady answer", switches, "", "", SpreadText(CounterRuns(r, "switches")));
      if (formatted) {
        char lines[32];
        std::snprintf(lines, sizeof(lines), "%.0f", Counter(r, "lines"));
        char failed[32];
        std::snprintf(failed, sizeof(failed), "%.0f", Counter(r, "failed_lines"));
        table.Info("  lines per answer; lines that did not format", lines, failed, "");
      }
      if (!formatted) {
        char first_faults[32];
        std::snprintf(first_faults, sizeof(first_faults), "%.0f faults", Counter(r, "first_faults"));
        char ratio[16];
        std::snprintf(ratio, sizeof(ratio), "%.2f",
                      Counter(r, "host_cpu_ns") > 0 ? Counter(r, "first_cpu_ns") / Counter(r, "host_cpu_ns") : 0);
        table.Info("  first answer of the process / steady", Duration(Counter(r, "first_cpu_ns")),
                   Duration(Counter(r, "host_cpu_ns")), ratio);
        table.Info("    its page faults", first_faults, "", "", SpreadText(CounterRuns(r, "first_faults")));
      }
    }
  }
  // What the plug-in itself spends on a logged answer's lines (building the arguments,
  // converting the texts), with a logger that only takes them: held to a fifth of the
  // answer's other cost, so that the host's own logger is all a logged answer adds.
  {
    const Result* r = table.Find("logged_answer/36/1000");
    const std::string label = "message 36, 1,000 highlights: the plug-in's share of its logged lines";
    if (r == nullptr || !r->error.empty()) {
      table.Missing(label, r, nullptr);
    } else {
      table.RowOfRuns(label, Duration(Counter(r, "logged_us") * 1e3 - Counter(r, "bare_us") * 1e3),
                      Duration(Counter(r, "bare_us") * 1e3), CounterRuns(r, "share"), 0.2);
    }
  }
  // Where a logged line of message 36 goes in the formatting logger, and the floor that
  // puts under the logged answer: what remains of its cost once the plug-in's share is
  // gone is the C library's wide printf, which no choice of the plug-in's arguments
  // avoids (the formats and the texts are fixed, and on POSIX "%s" reads multibyte). The
  // target is on the plug-in's part: a logged line on the host path costs at most a fifth
  // more than the logger's own formatting of it.
  table.Section("One highlight line in the formatting logger (log_line_bench, CPU time per line, medians)");
  const std::string per_line_label = "message 36: a logged line on the host path / the logger's line";
  if (const Result* line = table.Find("line/logger"); line == nullptr || !line->error.empty()) {
    table.Missing(per_line_label, line, nullptr);
  } else {
    table.Info("the whole line: prefix and body", Duration(line->cpu_ns), "", "");
    table.InfoRatio("  prefix (level, file, line, function; names by %s) / by %ls", "line/prefix", "line/prefix_wide");
    table.InfoRatio("  body, the texts UTF-8 by %s / the same wide by %ls", "line/body", "line/body_wide");
    table.InfoRatio("  body's numbers and literal text alone / the body by %ls", "line/body_numbers", "line/body_wide");
    table.InfoRatio("  mbsrtowcs of the body's three texts / the body by %s", "convert/body", "line/body");
    table.InfoRatio("  mbsrtowcs of the prefix's two names / the prefix by %s", "convert/prefix", "line/prefix");
    table.InfoRatio("  one wide printf call of an empty format / the body by %s", "line/bare_call", "line/body");
    const Result* lean = table.Find("host/36/lean");
    const Result* formatted = table.Find("host/36/formatted");
    const Result* body = table.Find("line/body");
    if (lean != nullptr && formatted != nullptr && body != nullptr && lean->error.empty() &&
        formatted->error.empty() && Counter(formatted, "lines") > 0 && Counter(lean, "protobuf_cpu_ns") > 0) {
      const double lines = Counter(formatted, "lines");
      const double protobuf = Counter(lean, "protobuf_cpu_ns");
      const double lean_ns = Counter(lean, "host_cpu_ns");
      const double per_line = (Counter(formatted, "host_cpu_ns") - lean_ns) / lines;
      // Run by run: the i-th process of each side, against the line's median.
      std::vector<double> per_line_runs;
      const std::vector<double> formatted_runs = CounterRuns(formatted, "host_cpu_ns");
      const std::vector<double> lean_runs = CounterRuns(lean, "host_cpu_ns");
      for (size_t i = 0; i < std::min(formatted_runs.size(), lean_runs.size()); ++i) {
        per_line_runs.push_back((formatted_runs[i] - lean_runs[i]) / lines / line->cpu_ns);
      }
      table.Row(per_line_label, Duration(per_line), Duration(line->cpu_ns), per_line / line->cpu_ns, 1.2,
                SpreadText(per_line_runs));
      char ratio[16];
      std::snprintf(ratio, sizeof(ratio), "%.2f", (lean_ns + lines * line->cpu_ns) / protobuf);
      table.Info("  the lean answer + its lines at the logger's line / protobuf", Duration(lean_ns + lines * line->cpu_ns),
                 Duration(protobuf), ratio);
      std::snprintf(ratio, sizeof(ratio), "%.2f", (lean_ns + lines * body->cpu_ns) / protobuf);
      table.Info("  the lean answer + its lines at the body alone / protobuf", Duration(lean_ns + lines * body->cpu_ns),
                 Duration(protobuf), ratio);
    } else {
      table.Missing(per_line_label, formatted, lean);
    }
  }
  // The same line in instructions (callgrind, scripts/bench.sh --instructions), and the
  // floor it puts under the host path's logged answer in instructions.
  if (instructions.count("line/logger") > 0) {
    const auto info_ratio = [&](const std::string& label, const std::string& measured, const std::string& baseline) {
      char ratio[16];
      std::snprintf(ratio, sizeof(ratio), "%.2f", count(baseline) > 0 ? count(measured) / count(baseline) : 0);
      table.Info(label, Whole(count(measured)), Whole(count(baseline)), ratio);
    };
    table.Info("the whole line in instructions (callgrind)", Whole(count("line/logger")), "", "");
    info_ratio("  prefix by %s / by %ls", "line/prefix", "line/prefix_wide");
    info_ratio("  body by %s / by %ls", "line/body", "line/body_wide");
    info_ratio("  body's numbers and literal text alone / the body by %ls", "line/body_numbers", "line/body_wide");
    info_ratio("  mbsrtowcs of the body's three texts / the body by %s", "convert/body", "line/body");
    const Result* formatted = table.Find("host/36/formatted");
    const double lines = Counter(formatted, "lines");
    const double lean = count("host/36/lean");
    const double protobuf = count("host/36/protobuf");
    if (lines > 0 && lean > 0 && protobuf > 0) {
      char ratio[16];
      const double per_line = (count("host/36/formatted") - lean) / lines;
      table.Row("  a logged line on the host path / the logger's line", Whole(per_line), Whole(count("line/logger")),
                per_line / count("line/logger"), 1.2);
      std::snprintf(ratio, sizeof(ratio), "%.2f", (lean + lines * count("line/logger")) / protobuf);
      table.Info("  the lean answer + its lines at the logger's line / protobuf", Whole(lean + lines * count("line/logger")),
                 Whole(protobuf), ratio);
      std::snprintf(ratio, sizeof(ratio), "%.2f", (lean + lines * count("line/body")) / protobuf);
      table.Info("  the lean answer + its lines at the body alone / protobuf", Whole(lean + lines * count("line/body")),
                 Whole(protobuf), ratio);
    }
  }
  if (const Result* w = table.Find("host/35/lean"); w != nullptr && w->error.empty()) {
    table.Info("one wake-up: CPU of both threads per hand-over, us (message 35's run)",
               Duration(Counter(w, "wake_cpu_ns")), "", "", SpreadText(Scaled(CounterRuns(w, "wake_cpu_ns"), 1e-3)));
  }

  // The marginal cost per item, (A(n) - A(0)) / n, across sizes, each against the middle
  // size's: an answer's fixed cost A(0) (for 36 with its 10 moments) is not spread over its
  // items, so that a small size reads what its items cost. A(0) stands on its own, held to
  // the bound every whole answer has: at most 0.2 of protobuf's decode-and-print of what
  // it holds (35: the empty reply; 36: a reply whose items are its 10 moments).
  table.Section("Growth: marginal cost per item (A(n) - A(0)) / n, each / the middle size's; fixed cost A(0)");
  struct Growth {
    const char* message;
    const char* unit;
    size_t sizes[3];
  };
  for (const Growth& g : {Growth{"36", "highlights (+10 moments)", {10, 1000, 100000}},
                          Growth{"35", "buckets", {100, 10000, 1000000}}}) {
    // side "plug-in": glibc's allocator as it comes; "kept": the same answers in a process
    // whose allocator keeps its memory (scripts/bench.sh).
    const auto growth = [&](size_t n, const char* side) {
      return table.Find("growth/" + std::string(g.message) + "/" + side + "/" + std::to_string(n));
    };
    // The marginal cost per item from the sizes' own medians (where no paired rounds ran).
    const auto marginal_on = [&](size_t n, const char* side) {
      const Result* r = growth(n, side);
      const Result* none = growth(0, side);
      if (r == nullptr || none == nullptr || !r->error.empty() || !none->error.empty() || n == 0) return 0.0;
      return (r->cpu_ns - none->cpu_ns) / static_cast<double>(n);
    };
    const auto per_byte = [&](size_t n) {
      const Result* r = table.Find("memory/answer/" + std::string(g.message) + "/" + std::to_string(n));
      return r != nullptr && r->error.empty() ? Counter(r, "peak_over_answer") : 0.0;
    };
    // Instructions, where callgrind counted them (exact; what the time adds at the large
    // sizes beyond them is the memory system: page faults of fresh blocks and caches
    // missed).
    const auto instructions_of = [&](const std::string& name) {
      auto it = instructions.find(name);
      return it == instructions.end() ? 0.0 : it->second;
    };
    const auto marginal_instructions = [&](size_t n) {
      const double at = instructions_of("growth/" + std::string(g.message) + "/plug-in/" + std::to_string(n));
      const double none = instructions_of("growth/" + std::string(g.message) + "/plug-in/0");
      return at > 0 && none > 0 && n > 0 ? (at - none) / static_cast<double>(n) : 0.0;
    };
    // Time against the middle size's: the paired rounds' figures where they ran
    // (answer_bench: the three sizes in alternating rounds, the median of the rounds'
    // ratios), else the sizes' own medians. The middle size is 1.00 by definition.
    const auto time_row = [&](const std::string& label, size_t n, const char* side) {
      const Result* paired = table.Find("growth/" + std::string(g.message) + "/" + side + "/paired/" + std::to_string(n));
      if (n != g.sizes[1] && paired != nullptr && paired->error.empty() && Counter(paired, "ratio") > 0) {
        table.RowWithin(label, Duration(Counter(paired, "per_item_ns")), Duration(Counter(paired, "middle_per_item_ns")),
                        Counter(paired, "ratio"), 0.8, 1.2, SpreadText(CounterRuns(paired, "ratio")));
      } else if (marginal_on(g.sizes[1], side) > 0 && marginal_on(n, side) > 0) {
        table.RowWithin(label, Duration(marginal_on(n, side)), Duration(marginal_on(g.sizes[1], side)),
                        marginal_on(n, side) / marginal_on(g.sizes[1], side), 0.8, 1.2);
      } else {
        table.Missing(label, growth(n, side), nullptr);
      }
    };

    char label[112];
    const std::string fixed_label = std::string("message ") + g.message + ", no " +
                                    (std::string(g.message) == "36" ? "highlights (10 moments)" : "buckets") +
                                    (std::string(g.message) == "36" ? ": A(0) / protobuf, the moments as items"
                                                                    : ": A(0) / protobuf's empty reply");
    table.Ratio(fixed_label, "growth/" + std::string(g.message) + "/plug-in/0",
                "growth/" + std::string(g.message) + "/protobuf/0", true, 0.2);
    const double fixed_instructions = instructions_of("growth/" + std::string(g.message) + "/plug-in/0");
    const double empty_protobuf = instructions_of("growth/" + std::string(g.message) + "/protobuf/0");
    if (fixed_instructions > 0 && empty_protobuf > 0) {
      char m[16];
      char b[16];
      std::snprintf(m, sizeof(m), "%.0f", fixed_instructions);
      std::snprintf(b, sizeof(b), "%.0f", empty_protobuf);
      table.Row("  the same in instructions", m, b, fixed_instructions / empty_protobuf, 0.2);
    }
    const double middle_instructions = marginal_instructions(g.sizes[1]);
    const double middle_memory = per_byte(g.sizes[1]);
    for (size_t n : g.sizes) {
      std::snprintf(label, sizeof(label), "message %s, %zu %s: per item", g.message, n, g.unit);
      time_row(label, n, "plug-in");
      if (const Result* kept = growth(n, "kept"); kept != nullptr) {
        time_row("  the same, the allocator keeping its memory", n, "kept");
        char faults[16];
        char faults_kept[16];
        std::snprintf(faults, sizeof(faults), "%.0f", Counter(growth(n, "plug-in"), "minor_faults"));
        std::snprintf(faults_kept, sizeof(faults_kept), "%.0f", Counter(kept, "minor_faults"));
        table.Info("  page faults per answer: as it comes / kept", faults, faults_kept, "");
      }
      if (middle_instructions > 0 && marginal_instructions(n) > 0) {
        std::snprintf(label, sizeof(label), "message %s, %zu %s: instructions per item", g.message, n, g.unit);
        char m[16];
        char b[16];
        std::snprintf(m, sizeof(m), "%.0f", marginal_instructions(n));
        std::snprintf(b, sizeof(b), "%.0f", middle_instructions);
        table.RowWithin(label, m, b, marginal_instructions(n) / middle_instructions, 0.8, 1.2);
      }
      std::snprintf(label, sizeof(label), "message %s, %zu %s: peak / text", g.message, n, g.unit);
      char m[16];
      char b[16];
      std::snprintf(m, sizeof(m), "%.2f", per_byte(n));
      std::snprintf(b, sizeof(b), "%.2f", middle_memory);
      if (middle_memory > 0 && per_byte(n) > 0) {
        table.RowWithin(label, m, b, per_byte(n) / middle_memory, 0.8, 1.2);
      } else {
        table.Missing(label, nullptr, nullptr);
      }
    }
  }
  if (const Result* f = table.Find("flood/36/plug-in"); f != nullptr && f->error.empty()) {
    const Result* m = table.Find("memory/flood/36");
    char text[32];
    char peak[32];
    char ratio[16];
    std::snprintf(text, sizeof(text), "%.1f MB", Counter(f, "answer_bytes") / 1e6);
    std::snprintf(peak, sizeof(peak), "%.1f MB", Counter(m, "peak_bytes") / 1e6);
    std::snprintf(ratio, sizeof(ratio), "%.2f", Counter(m, "peak_over_answer"));
    table.Info("flood: 300,000 moments, one 36: CPU time, text", Duration(f->cpu_ns), text, "");
    table.Info("  peak heap of the answer / its text", peak, text, ratio);
  }

  std::printf("\nEncoded sizes\n");
  std::printf("  %-30s %7s %11s %11s %9s %9s %11s\n", "message", "items", "JCE bytes", "pb bytes", "JCE B/it",
              "pb B/it", "packet B");
  for (const char* message : messages) {
    const std::string m = message;
    const Result* r = table.Find("codec/reply/" + m + "/jce");
    const double items = Counter(r, "items");
    const double jce = Counter(r, "jce_bytes");
    const double pb = Counter(r, "protobuf_bytes");
    std::printf("  %-30s %7.0f %11.0f %11.0f %9.1f %9.1f %11.0f\n", message, items, jce, pb,
                items > 0 ? jce / items : 0, items > 0 ? pb / items : 0, Counter(r, "packet_bytes"));
  }

  table.Section("Dispatch: OnMessage(35) against a bare parse of its text (CPU time of the host thread)");
  if (const Result* d = table.Find("dispatch/on_message_35_vs_parse"); d != nullptr && d->error.empty()) {
    // The target is on what the plug-in owns: with every worker busy no worker is woken,
    // and the stand-in pool's own submission (its lock, its queue), measured in the same
    // rounds, is taken off; the host brings its own pool. The figures with the pool's
    // share in it are information.
    char rounds[80];
    std::snprintf(rounds, sizeof(rounds), "OnMessage less the pool's submission / parse, median of %.0f rounds",
                  Counter(d, "rounds"));
    if (Counter(d, "own_ratio") > 0) {
      table.RowOfRuns(rounds, Duration(Counter(d, "on_message_busy_pool_ns") - Counter(d, "submit_busy_ns")),
                      Duration(Counter(d, "json_parse_ns")), CounterRuns(d, "own_ratio"), 1.5);
    } else {
      table.Missing(rounds, nullptr, nullptr);
    }
    char ratio[16];
    std::snprintf(ratio, sizeof(ratio), "%.2f", Counter(d, "busy_pool_ratio"));
    table.Info("  OnMessage with the workers busy / parse", Duration(Counter(d, "on_message_busy_pool_ns")),
               Duration(Counter(d, "json_parse_ns")), ratio, SpreadText(CounterRuns(d, "busy_pool_ratio")));
    const double parse = std::max(1e-9, Counter(d, "json_parse_ns"));
    std::snprintf(ratio, sizeof(ratio), "%.2f", Counter(d, "read_params_ns") / parse);
    table.Info("    of it the reading of the parameters (ReadParams) / parse", Duration(Counter(d, "read_params_ns")),
               Duration(Counter(d, "json_parse_ns")), ratio);
    std::snprintf(ratio, sizeof(ratio), "%.2f", Counter(d, "submit_busy_ns") / parse);
    table.Info("    and the stand-in pool's submission of a task / parse", Duration(Counter(d, "submit_busy_ns")),
               Duration(Counter(d, "json_parse_ns")), ratio);
    char idle[16];
    std::snprintf(idle, sizeof(idle), "%.2f", Counter(d, "ratio"));
    table.Info("  the same, idle pool: adds the stand-in pool's wake-up", Duration(Counter(d, "on_message_ns")),
               Duration(Counter(d, "json_parse_ns")), idle, SpreadText(CounterRuns(d, "ratio")));
  } else {
    table.Missing("OnMessage / parse", d, nullptr);
  }

  // The wall-time ratio follows the machine (what a wake-up costs across its cores), so
  // the targets are on what the plug-in adds to the design's hand-overs: its context
  // switches against the skeleton's, and its CPU beyond the inline work in wake-ups.
  table.Section("Pipeline: 10,000 message-35 requests of 100 buckets, instant back-end");
  if (const Result* p = table.Find("pipeline/plugin_vs_inline"); p != nullptr && p->error.empty()) {
    char measured[32];
    char baseline[32];
    std::snprintf(measured, sizeof(measured), "%.2f", Counter(p, "plugin_switches"));
    std::snprintf(baseline, sizeof(baseline), "%.2f", Counter(p, "skeleton_switches"));
    table.RowOfRuns("context switches per request / the skeleton's", measured, baseline,
                    CounterRuns(p, "switch_ratio"), 1.1);
    const double beyond = Counter(p, "plugin_cpu_us_per_request") - Counter(p, "inline_cpu_us_per_request");
    table.RowOfRuns("CPU per request beyond the inline work / one wake-up", Duration(beyond * 1e3),
                    Duration(Counter(p, "handover_cpu_us") * 1e3), CounterRuns(p, "beyond_inline_wakes"), 3.0);
    char cpu[16];
    std::snprintf(cpu, sizeof(cpu), "%.2f", Counter(p, "skeleton_cpu_us_per_request") /
                                                 std::max(1e-9, Counter(p, "handover_cpu_us")));
    table.Info("  the skeleton's CPU per request / one wake-up", Duration(Counter(p, "skeleton_cpu_us_per_request") * 1e3),
               Duration(Counter(p, "handover_cpu_us") * 1e3), cpu);
    char rounds[64];
    std::snprintf(rounds, sizeof(rounds), "  wall time, plug-in / inline, median of %.0f rounds", Counter(p, "rounds"));
    char ratio[16];
    std::snprintf(ratio, sizeof(ratio), "%.2f", Counter(p, "ratio"));
    table.Info(rounds, Duration(Counter(p, "plugin_ms") * 1e6), Duration(Counter(p, "inline_ms") * 1e6), ratio,
               SpreadText(CounterRuns(p, "ratio")));
    char peak[32];
    std::snprintf(peak, sizeof(peak), "%.1f MB", Counter(p, "peak_rss_mb"));
    table.Row("peak memory of the run (ru_maxrss delta), MB", peak, "", Counter(p, "peak_rss_mb"), 64.0,
              SpreadText(CounterRuns(p, "peak_rss_mb")));
    std::snprintf(cpu, sizeof(cpu), "%.2f", Counter(p, "plugin_cpu_us_per_request") /
                                                 std::max(1e-9, Counter(p, "inline_cpu_us_per_request")));
    table.Info("  CPU per request, all threads / inline", Duration(Counter(p, "plugin_cpu_us_per_request") * 1e3),
               Duration(Counter(p, "inline_cpu_us_per_request") * 1e3), cpu);
    if (Counter(p, "wake_us") > 0) {
      table.Info("  set_value while the worker sleeps, the setter's time (median)",
                 Duration(Counter(p, "wake_us") * 1e3), "", "");
    }
    char cores[16];
    std::snprintf(cores, sizeof(cores), "%.0f", Counter(p, "cores"));
    table.Info("cores", cores, "", "");
  } else {
    table.Missing("context switches per request / the skeleton's", p, nullptr);
  }

  // Exact counts of a replaced operator new (memory_bench), so no median is needed.
  table.Section("Memory: peak heap of decoding one reply, the reply's own bytes included / its size");
  if (const Result* r = table.Find("memory/large_reply"); r != nullptr && r->error.empty()) {
    char peak[32];
    char reply[32];
    std::snprintf(peak, sizeof(peak), "%.1f MB", Counter(r, "peak_bytes") / 1e6);
    std::snprintf(reply, sizeof(reply), "%.1f MB", Counter(r, "reply_bytes") / 1e6);
    table.Row("valid reply, 100 MiB address, read in place: peak / reply size", peak, reply,
              Counter(r, "peak_over_reply"), 1.1);
  } else {
    table.Missing("valid reply, 100 MiB address", r, nullptr);
  }
  if (const Result* r = table.Find("memory/large_reply_owned"); r != nullptr && r->error.empty()) {
    char peak[32];
    char reply[32];
    char ratio[16];
    std::snprintf(peak, sizeof(peak), "%.1f MB", Counter(r, "peak_bytes") / 1e6);
    std::snprintf(reply, sizeof(reply), "%.1f MB", Counter(r, "reply_bytes") / 1e6);
    std::snprintf(ratio, sizeof(ratio), "%.2f", Counter(r, "peak_over_reply"));
    table.Info("  the same into the owning response (diagnosis)", peak, reply, ratio);
  }
  if (const Result* r = table.Find("memory/declared_count"); r != nullptr && r->error.empty()) {
    char peak[32];
    char reply[32];
    char ratio[16];
    std::snprintf(peak, sizeof(peak), "%.2f MB", Counter(r, "peak_bytes") / 1e6);
    std::snprintf(reply, sizeof(reply), "%.2f MB", Counter(r, "reply_bytes") / 1e6);
    std::snprintf(ratio, sizeof(ratio), "%.2f", Counter(r, "peak_over_reply"));
    table.Info("  1 MiB reply declaring 10^6 stream lines (fails; diagnosis)", peak, reply, ratio);
  }

  table.Section("Aggregates: every call answers after L; median over repeated runs / L");
  for (const auto& [name, label, target] :
       {std::tuple<const char*, const char*, double>{"aggregate/message_39", "message 39 (update), median / L", 1.15},
        std::tuple<const char*, const char*, double>{"aggregate/message_38", "message 38 (all), median / L", 2.2}}) {
    const Result* r = table.Find(name);
    if (r == nullptr || !r->error.empty()) {
      table.Missing(label, r, nullptr);
      continue;
    }
    const double median = Counter(r, "median_ms");
    const double latency = Counter(r, "latency_ms");
    char measured[32];
    char baseline[32];
    std::snprintf(measured, sizeof(measured), "%.2f ms", median);
    std::snprintf(baseline, sizeof(baseline), "L=%.0f ms", latency);
    std::vector<double> ratios;
    for (double run : CounterRuns(r, "median_ms")) ratios.push_back(latency > 0 ? run / latency : 0);
    table.Row(label, measured, baseline, latency > 0 ? median / latency : 0, target, SpreadText(ratios));
  }

  std::printf("\n%d of %d targets met.\n", table.rows() - table.unmet(), table.rows());
  return 0;
}
