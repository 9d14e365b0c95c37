#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer)
# in build-fuzz and runs each one for a bounded time; any crash, leak, hang (an input
# slower than 10 s), memory blow-up or sanitizer report fails the run.
#
#   bash fuzz/run.sh                      # 40 s per target
#   FUZZ_SECONDS=600 bash fuzz/run.sh     # ten minutes per target
#   FUZZ_TARGETS="data taxonomy" bash fuzz/run.sh
#   FUZZ_JOBS=1 bash fuzz/run.sh          # one target at a time (default: one per core)
#   FUZZ_BUILD=/tmp/fz bash fuzz/run.sh   # another build directory (default: build-fuzz)
#   FUZZ_MAX_LEN=65536 bash fuzz/run.sh   # longer inputs (default: libFuzzer's choice, 4 KiB)
#
# Seeds come from the project's own fixtures and examples; what each run finds worth
# keeping stays in build-fuzz/corpus/<target>, so later runs start from there.  Inputs
# that fail are written to build-fuzz/findings/ and the run's log is shown.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

zelk_ensure_packages "${ZELK_BUILD_PACKAGES[@]}" clang libclang-rt-14-dev

SECONDS_EACH=${FUZZ_SECONDS:-40}
ROOT=$(pwd)
BUILD=${FUZZ_BUILD:-$ROOT/build-fuzz}
ALL_TARGETS=(data taxonomy architecture sim_world sim_options)
read -r -a TARGETS <<< "${FUZZ_TARGETS:-${ALL_TARGETS[*]}}"
JOBS=${FUZZ_JOBS:-$(zelk_jobs)}
EXTRA=()
[ -n "${FUZZ_MAX_LEN:-}" ] && EXTRA+=("-max_len=$FUZZ_MAX_LEN")

echo "== fuzz build ($BUILD)"
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZELK_BUILD_FUZZERS=ON -DZELK_BUILD_TESTS=OFF -DZELK_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$BUILD" --target zelk_fuzzers -j "$(zelk_jobs)"

# Seed directories, made afresh on every run.
SEEDS=$BUILD/seeds
rm -rf "$SEEDS"
for target in "${ALL_TARGETS[@]}"; do mkdir -p "$SEEDS/$target" "$BUILD/corpus/$target"; done
mkdir -p "$BUILD/findings" "$BUILD/logs"

seed() { # seed <target> <file>...
  local target=$1 file; shift
  for file in "$@"; do
    [ -f "$file" ] && cp "$file" "$SEEDS/$target/$(echo "${file#"$ROOT"/}" | tr / _)"
  done
  return 0
}
mapfile -t XML_FILES < <(find tests/fixtures sim/data examples -name '*.xml' -type f 2>/dev/null | sort)
seed data "${XML_FILES[@]}"
seed taxonomy "${XML_FILES[@]}"
mapfile -t WORLD_FILES < <(find sim/data tests/fixtures -path '*world*' -name '*.xml' -type f 2>/dev/null | sort)
seed sim_world "${WORLD_FILES[@]}"
seed architecture fuzz/seeds/architecture/*
seed sim_world fuzz/seeds/sim_world/*
# Every description beside its knowledge file, joined by the fuzzer's separator.
while IFS= read -r description; do
  dir=$(dirname "$description")
  base=$(basename "$description" Architecture.xml)
  out="$SEEDS/architecture/$(echo "${description#"$ROOT"/}" | tr / _)"
  cp "$description" "$out"
  if [ -f "$dir/${base}Knowledge.xml" ]; then
    printf '\n@@@@\n' >> "$out"
    cat "$dir/${base}Knowledge.xml" >> "$out"
  fi
done < <(find tests/fixtures sim/data examples -name '*Architecture.xml' -type f | sort)
n=0
for line in "--help" "-q" "--check --world w.xml" "--world=w.xml --ticks 300" \
            "--ticks=100000000 --no-replay" "--replay out.html --brain b.so --data d/" \
            "--ticks 0" "--ticks=" "--world" "--bogus" "extra"; do
  n=$((n + 1))
  printf '%s' "$line" | tr ' ' '\0' > "$SEEDS/sim_options/line$n"
done

# run_target <target>: the fuzzer's verdict is its exit status; the log is checked too,
# since a sanitizer report must fail the run even if the fuzzer carried on.
run_target() {
  local target=$1 dict=fuzz/xml.dict
  [ "$target" = sim_options ] && dict=fuzz/options.dict
  local log=$BUILD/logs/$target.log
  local status=0
  (cd "$BUILD" && "$BUILD/fuzz/fuzz_$target" -max_total_time="$SECONDS_EACH" -timeout=10 \
     -rss_limit_mb=2048 -detect_leaks=1 -print_final_stats=1 -dict="$ROOT/$dict" \
     -artifact_prefix="$BUILD/findings/$target-" "${EXTRA[@]}" \
     "$BUILD/corpus/$target" "$SEEDS/$target") >"$log" 2>&1 || status=$?
  if [ $status -ne 0 ] || grep -qE 'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:|check failed:' "$log"; then
    echo "!! fuzz_$target failed (status $status); log: $log" >&2
    tail -n 60 "$log" >&2
    return 1
  fi
  local runs inputs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  inputs=$(find "$BUILD/corpus/$target" -type f | wc -l)
  printf '%-12s %10s executions in %ss, corpus %s inputs\n' "$target" "${runs:-?}" \
    "$SECONDS_EACH" "$inputs" | tee -a "$BUILD/logs/summary.txt"
}

echo "== fuzzing: ${TARGETS[*]}, ${SECONDS_EACH}s each, $JOBS at a time"
: > "$BUILD/logs/summary.txt"
failed=0
pids=()
for target in "${TARGETS[@]}"; do
  if [ ! -x "$BUILD/fuzz/fuzz_$target" ]; then
    echo "!! no fuzz_$target in this build" >&2
    failed=1
    continue
  fi
  run_target "$target" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$JOBS" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ $failed -eq 0 ] && echo "== fuzzing: no findings"
exit $failed
