#!/usr/bin/env bash
# Builds the benchmarks in Release, runs them and prints one table of ratios.
#
#   scripts/bench.sh              the whole set (a few minutes)
#   scripts/bench.sh --quick      fewer repetitions and runs
#
# Every row stands with its spread: the codec and the whole answers over their
# repetitions, the rest over five runs, each a process of its own.
#   scripts/bench.sh --instructions  also counts the codec's and the whole answers'
#                                 instructions per operation under callgrind (exact,
#                                 whatever the machine's load)
#   REPLAY_BENCH_BESIDE=DIR scripts/bench.sh
#                                 also runs DIR/bench/answer_bench (an older build of the
#                                 plug-in, built the same way) as the side "today", so the
#                                 table sets the whole answers against it too
#
# The raw Google Benchmark output stays in build-bench/results/*.json. On a fresh
# Debian 12 machine it first installs the packages the benchmarks need (as root, or
# through sudo), and only those that are missing.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"

repetitions=9
runs=5
min_time=0.2
instructions=0
for arg in "$@"; do
  case "$arg" in
    --quick) repetitions=3; runs=3; min_time=0.05 ;;
    --instructions) instructions=1 ;;
    *) echo "bench.sh: unknown argument $arg" >&2; exit 2 ;;
  esac
done

required_packages=(
  g++ cmake make
  nlohmann-json3-dev qt6-base-dev
  libbenchmark-dev libprotobuf-dev protobuf-compiler
)

install_missing_packages() {
  local missing=() pkg
  for pkg in "${required_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0

  echo "bench.sh: installing missing packages: ${missing[*]}"
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null; then
      sudo=(sudo)
    else
      echo "bench.sh: not root and no sudo; install these first: ${missing[*]}" >&2
      exit 1
    fi
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

if command -v dpkg-query >/dev/null; then
  install_missing_packages
fi

build_dir=build-bench
jobs="$(nproc 2>/dev/null || echo 2)"
cmake --preset bench >/dev/null
cmake --build "$build_dir" -j"$jobs" --target codec_bench codec_operations answer_bench memory_bench plugin_bench host_bench host_memory_bench log_line_bench bench_table >/dev/null

load_before="$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo '?')"
results="$build_dir/results"
mkdir -p "$results"
bench_dir="$build_dir/bench"

# Repetitions in random order, so that a slow spell of the machine spreads over all
# benchmarks instead of hitting one side of a comparison.
echo "bench.sh: codec (JCE against protobuf)..." >&2
"$bench_dir/codec_bench" \
  --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
  --benchmark_min_time="$min_time" \
  --benchmark_out="$results/codec.json" --benchmark_out_format=json >/dev/null

# The pipeline in a process of its own, so that the peak memory it reports is its own;
# it alternates its two sides itself. The plug-in benchmarks keep their own repetition
# counts.
tables=()
for run in $(seq "$runs"); do
  echo "bench.sh: pipeline (plug-in against inline and the skeleton), run $run of $runs..." >&2
  "$bench_dir/plugin_bench" --benchmark_filter='^pipeline/' \
    --benchmark_out="$results/pipeline_$run.json" --benchmark_out_format=json >/dev/null
  echo "bench.sh: dispatch and aggregates, run $run of $runs..." >&2
  "$bench_dir/plugin_bench" --benchmark_filter='^(dispatch|aggregate)/' \
    --benchmark_enable_random_interleaving=true --benchmark_min_time="$min_time" \
    --benchmark_out="$results/plugin_$run.json" --benchmark_out_format=json >/dev/null
  tables+=("$results/pipeline_$run.json" "$results/plugin_$run.json")
done

# The host's path, each case in a process of its own, so that its first answer is that
# of fresh workers, and with glibc's allocator as it comes (none of the variables below).
host_cases=$("$bench_dir/host_bench" --benchmark_list_tests=true | grep -v '^host/wake' | sed 's#/iterations.*##')
for run in $(seq "$runs"); do
  echo "bench.sh: the host's path, run $run of $runs..." >&2
  while read -r name; do
    [[ -z "$name" ]] && continue
    out="$results/host_${name//\//_}_$run.json"
    env -u MALLOC_MMAP_THRESHOLD_ -u MALLOC_TRIM_THRESHOLD_ -u MALLOC_ARENA_MAX \
      "$bench_dir/host_bench" --benchmark_filter="^$name/" \
      --benchmark_out="$out" --benchmark_out_format=json >/dev/null
    tables+=("$out")
  done <<<"$host_cases"
done

# The plug-in's own share of a logged answer: a logger that only takes the arguments
# against none, alternating in rounds, each run in a process of its own.
for run in $(seq "$runs"); do
  echo "bench.sh: the logged answer, run $run of $runs..." >&2
  out="$results/logged_$run.json"
  "$bench_dir/host_memory_bench" --benchmark_filter='^logged_answer/' \
    --benchmark_out="$out" --benchmark_out_format=json >/dev/null
  tables+=("$out")
done

# One highlight log line in the formatting logger, split into its parts, one thread.
echo "bench.sh: one log line..." >&2
"$bench_dir/log_line_bench" --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
  --benchmark_min_time="$min_time" \
  --benchmark_out="$results/log_line.json" --benchmark_out_format=json >/dev/null
tables+=("$results/log_line.json")

# Whole answers against protobuf's decode-and-print, their growth and the flood.
echo "bench.sh: whole answers..." >&2
"$bench_dir/answer_bench" --benchmark_filter='-/paired/' \
  --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
  --benchmark_min_time="$min_time" \
  --benchmark_out="$results/answer.json" --benchmark_out_format=json >/dev/null
# The growth sizes again, in a process whose allocator keeps what it is given back: no
# block gets a mapping of its own and the heap is never trimmed. With glibc's defaults
# every answer of tens of megabytes maps its text afresh and the heap shrinks after it,
# so the next answer takes a page fault for every page it touches first; those faults
# are the allocator's policy, not work per item, and the two runs side by side say
# which part of the time per item is which.
echo "bench.sh: growth sizes with an allocator that keeps its memory..." >&2
MALLOC_MMAP_THRESHOLD_=4294967296 MALLOC_TRIM_THRESHOLD_=100000000000 \
  "$bench_dir/answer_bench" --side=kept --benchmark_filter='^growth/[0-9]+/kept/[0-9]+$' \
  --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
  --benchmark_min_time="$min_time" \
  --benchmark_out="$results/answer_kept.json" --benchmark_out_format=json >/dev/null
# The growth sizes' paired rounds, each set a run of its own process, both allocators.
for run in $(seq "$runs"); do
  echo "bench.sh: growth in paired rounds, run $run of $runs..." >&2
  "$bench_dir/answer_bench" --benchmark_filter='/plug-in/paired/' \
    --benchmark_out="$results/paired_$run.json" --benchmark_out_format=json >/dev/null
  MALLOC_MMAP_THRESHOLD_=4294967296 MALLOC_TRIM_THRESHOLD_=100000000000 \
    "$bench_dir/answer_bench" --side=kept --benchmark_filter='/kept/paired/' \
    --benchmark_out="$results/paired_kept_$run.json" --benchmark_out_format=json >/dev/null
  tables+=("$results/paired_$run.json" "$results/paired_kept_$run.json")
done
beside="${REPLAY_BENCH_BESIDE:-}"
if [[ -n "$beside" ]]; then
  echo "bench.sh: whole answers of $beside (side today)..." >&2
  "$beside/bench/answer_bench" --side=today --benchmark_filter='^answer/.*/today$' \
    --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
    --benchmark_min_time="$min_time" --benchmark_report_aggregates_only=true \
    --benchmark_out="$results/answer_today.json" --benchmark_out_format=json >/dev/null
fi

# Peak heap of decoding a large reply and of whole answers: exact counts, in a process
# of its own.
echo "bench.sh: memory of decoding a large reply..." >&2
"$bench_dir/memory_bench" --benchmark_out="$results/memory.json" --benchmark_out_format=json >/dev/null

tables+=("$results/codec.json" "$results/answer.json" "$results/answer_kept.json" "$results/memory.json")
[[ -n "$beside" ]] && tables+=("$results/answer_today.json")
if [[ $instructions -eq 1 ]]; then
  if ! command -v valgrind >/dev/null; then
    echo "bench.sh: --instructions needs valgrind" >&2
    exit 1
  fi
  echo "bench.sh: instructions per codec operation (callgrind)..." >&2
  counted=20
  out="$results/instructions.json"
  printf '{"instructions": {' >"$out"
  separator=""
  # program|side|operation: the codec's operations, the whole answers, and the older
  # build's answers when one is beside.
  operations=$("$bench_dir/codec_operations" --list | sed "s#^#$bench_dir/codec_operations||#")
  operations+=$'\n'$("$bench_dir/answer_bench" --list | sed "s#^#$bench_dir/answer_bench||#")
  if [[ -n "$beside" ]]; then
    operations+=$'\n'$("$beside/bench/answer_bench" --side=today --list | grep '/today$' |
      sed "s#^#$beside/bench/answer_bench|--side=today|#")
  fi
  while IFS='|' read -r program side operation; do
    [[ -z "$operation" ]] && continue
    trace="$results/callgrind.out"
    # The growth sizes run up to a million items: one repetition is exact enough.
    repeats=$counted
    [[ $operation == growth/* ]] && repeats=1
    valgrind --tool=callgrind --callgrind-out-file="$trace" --toggle-collect='RunOperation*' \
      "$program" ${side:+"$side"} "$operation" "$repeats" </dev/null >/dev/null 2>&1
    # awk reads to the end: leaving early would fail the pipe under pipefail.
    total=$(callgrind_annotate "$trace" 2>/dev/null |
      awk '/PROGRAM TOTALS/ && !seen {gsub(",", "", $1); print $1; seen = 1}')
    rm -f "$trace"
    printf '%s"%s": %s' "$separator" "$operation" "$(( ${total:-0} / repeats ))" >>"$out"
    separator=", "
  done <<<"$operations"
  # Instructions of one run of "$@", every thread counted, glibc's allocator as it comes.
  counted_run() {
    local trace="$results/callgrind.out"
    env -u MALLOC_MMAP_THRESHOLD_ -u MALLOC_TRIM_THRESHOLD_ -u MALLOC_ARENA_MAX \
      valgrind --tool=callgrind --callgrind-out-file="$trace" "$@" </dev/null >/dev/null 2>&1
    callgrind_annotate "$trace" 2>/dev/null |
      awk '/PROGRAM TOTALS/ && !seen {gsub(",", "", $1); print $1; seen = 1}'
    rm -f "$trace"
  }
  # The host's path runs on several threads and callgrind counts them all; the start and
  # the warm-up are taken off as the difference of two runs, <repeats> answers and none.
  # One log line's parts the same way, on one thread, 2,000 lines against none.
  host_repeats=20
  line_repeats=2000
  while read -r program operation repeats; do
    [[ -z "$operation" ]] && continue
    with=$(counted_run "$bench_dir/$program" "$operation" "$repeats")
    without=$(counted_run "$bench_dir/$program" "$operation" 0)
    printf '%s"%s": %s' "$separator" "$operation" "$(( (${with:-0} - ${without:-0}) / repeats ))" >>"$out"
    separator=", "
  done <<<"$("$bench_dir/host_bench" --list | sed "s#^#host_bench #; s#\$# $host_repeats#"
            "$bench_dir/log_line_bench" --list | sed "s#^#log_line_bench #; s#\$# $line_repeats#")"
  printf '}}\n' >>"$out"
  tables+=("$out")
fi

echo "Benchmarks of $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo '?'), $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $load_before before, $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo '?') after"
"$bench_dir/bench_table" "${tables[@]}"
