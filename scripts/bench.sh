#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench), runs every bench_* program and prints
# one table: each benchmark against the baseline measured beside it in the same run, as
# paired in bench/ratios.txt.  Extra arguments go to every program.
#
# Each program runs its benchmarks five times (unless the arguments give another
# --benchmark_repetitions), the repetitions of all its benchmarks interleaved at random,
# so that a case and its baseline meet the same load on a shared machine.  A pair's ratio
# is the median of its repetitions' ratios, printed with their spread; a goal verdict
# says "straddles" when the spread lies across the goal.
#
# Every program runs twice: with the C library's allocator, which the goals are read
# against, and with mimalloc preloaded (what another allocator would give; zelk-sim keeps
# the C library's, see docs/benchmarks.md), whose times and ratios make two more columns.
source "$(dirname "$0")/common.sh"
zelk_ensure_packages "${ZELK_BUILD_PACKAGES[@]}" libbenchmark-dev libpugixml-dev \
  libtinyxml2-dev libmimalloc-dev python3
build=$ZELK_ROOT/build-bench
mkdir -p "$build"
echo "building in $build" >&2
if ! zelk_build "$build" -DCMAKE_BUILD_TYPE=Release -DZELK_BUILD_TESTS=OFF \
     -DZELK_BUILD_BENCHMARKS=ON -DZELK_SANITIZE=OFF >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  exit 1
fi

shopt -s nullglob
programs=("$build"/bench/bench_*)
[ ${#programs[@]} -gt 0 ] || { echo "no benchmark programs in $build/bench" >&2; exit 1; }
mimalloc=$(ldconfig -p | sed -n 's/.*libmimalloc\.so\.2 .*=> //p' | head -n 1)
[ -n "$mimalloc" ] || { echo "libmimalloc.so.2 not found" >&2; exit 1; }

# run_all <results dir> <preload or empty> <program arguments...>
run_all() {
  local results=$1 preload=$2 program name
  shift 2
  rm -rf "$results"
  mkdir -p "$results"
  for program in "${programs[@]}"; do
    [ -x "$program" ] || continue
    name=$(basename "$program")
    echo "running $name${preload:+ with $(basename "$preload")}" >&2
    # From the build tree, where benchmarks that read built files expect to be.  The JSON
    # goes to its own file: a program under test may print on standard output too.
    (cd "$build" && LD_PRELOAD=$preload "$program" --benchmark_out="$results/$name.json" \
       --benchmark_out_format=json "$@" >"$results/$name.log" 2>&1) ||
      { cat "$results/$name.log" >&2; echo "$name failed" >&2; exit 1; }
  done
}
arguments=(--benchmark_enable_random_interleaving=true)
[[ " $* " == *" --benchmark_repetitions="* ]] || arguments+=(--benchmark_repetitions=5)
arguments+=("$@")
run_all "$build/bench-results" "" "${arguments[@]}"
run_all "$build/bench-results-mimalloc" "$mimalloc" "${arguments[@]}"

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "Machine: $(nproc) CPUs, ${cpu:-unknown CPU}; $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
python3 "$ZELK_ROOT/scripts/bench_table.py" "$ZELK_ROOT/bench/ratios.txt" \
  "$build/bench-results" "mimalloc=$build/bench-results-mimalloc"
