#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench), runs every bench_* program and prints
# one table: each benchmark against the baseline measured beside it in the same run, as
# paired in bench/ratios.txt.  Extra arguments go to every program
# (e.g. --benchmark_repetitions=5; the table then uses the medians).
source "$(dirname "$0")/common.sh"
zelk_ensure_packages "${ZELK_BUILD_PACKAGES[@]}" libbenchmark-dev libpugixml-dev \
  libtinyxml2-dev python3
build=$ZELK_ROOT/build-bench
mkdir -p "$build"
echo "building in $build" >&2
if ! zelk_build "$build" -DCMAKE_BUILD_TYPE=Release -DZELK_BUILD_TESTS=OFF \
     -DZELK_BUILD_BENCHMARKS=ON -DZELK_SANITIZE=OFF >"$build/build.log" 2>&1; then
  cat "$build/build.log" >&2
  exit 1
fi

results=$build/bench-results
rm -rf "$results"
mkdir -p "$results"
shopt -s nullglob
programs=("$build"/bench/bench_*)
[ ${#programs[@]} -gt 0 ] || { echo "no benchmark programs in $build/bench" >&2; exit 1; }
for program in "${programs[@]}"; do
  [ -x "$program" ] || continue
  name=$(basename "$program")
  echo "running $name" >&2
  # From the build tree, where benchmarks that read built files expect to be.  The JSON
  # goes to its own file: a program under test may print on standard output too.
  (cd "$build" && "$program" --benchmark_out="$results/$name.json" \
     --benchmark_out_format=json "$@" >"$results/$name.log" 2>&1) ||
    { cat "$results/$name.log" >&2; echo "$name failed" >&2; exit 1; }
done
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "Machine: $(nproc) CPUs, ${cpu:-unknown CPU}; $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
python3 "$ZELK_ROOT/scripts/bench_table.py" "$ZELK_ROOT/bench/ratios.txt" "$results"
