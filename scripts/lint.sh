#!/usr/bin/env bash
# Checks that every .h and .cpp of the tree is formatted as .clang-format says, then runs
# clang-tidy with the checks of .clang-tidy over the sources of the framework, the brain,
# the simulator and the examples.
# Any finding fails the run.  `--format` or `--tidy` runs one half only.
source "$(dirname "$0")/common.sh"
zelk_ensure_packages "${ZELK_BUILD_PACKAGES[@]}" clang-format clang-tidy python3
cd "$ZELK_ROOT"
what=${1:-all}
status=0

if [ "$what" != --tidy ]; then
  mapfile -t files < <(find . \( -path './build*' -o -path ./out -o -path ./.git \) -prune -o \
                         -type f \( -name '*.h' -o -name '*.cpp' \) -print | sort)
  echo "== clang-format: ${#files[@]} files"
  clang-format --dry-run -Werror "${files[@]}" || status=1
fi

if [ "$what" != --format ]; then
  build=$ZELK_ROOT/build-lint
  cmake -S "$ZELK_ROOT" -B "$build" -DZELK_BUILD_TESTS=OFF -DZELK_BUILD_BENCHMARKS=OFF \
    -DZELK_SANITIZE=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  # The simulator's sources include headers generated from its data files.
  cmake --build "$build" --target zelk_sim_generated >/dev/null
  # The build uses g++; clang-tidy is clang and refuses the GCC-only options.
  mkdir -p "$build/tidy"
  # The examples build out of tree against an installed SDK; here they are checked as
  # such a build compiles them, against the headers of this tree.
  python3 - "$build/compile_commands.json" "$build/tidy/compile_commands.json" "$ZELK_ROOT" <<'PY'
import glob, json, os, sys
gcc_only = {"-fno-gnu-unique"}
entries = json.load(open(sys.argv[1]))
for e in entries:
    e["command"] = " ".join(a for a in e["command"].split(" ") if a not in gcc_only)
root = sys.argv[3]
for source in sorted(glob.glob(os.path.join(root, "examples", "*", "*.cpp"))):
    entries.append({"directory": os.path.dirname(source), "file": source,
                    "command": "c++ -std=c++17 -Wall -Wextra -I" + root + " -c " + source})
json.dump(entries, open(sys.argv[2], "w"), indent=1)
PY
  echo "== clang-tidy: framework/, brain/, sim/ and examples/"
  run-clang-tidy -quiet -p "$build/tidy" -j "$(zelk_jobs)" \
    "$ZELK_ROOT/(framework|brain|sim|examples)/" \
    >"$build/tidy/report.txt" 2>&1 || status=1
  # The findings with their context, without colours and progress lines.
  sed 's/\x1b\[[0-9;]*m//g' "$build/tidy/report.txt" |
    grep -vE '^(clang-tidy|Running|Suppressed|Use -header-filter)|warnings? (and [0-9]+ errors? )?generated' || true
fi

[ "$status" -eq 0 ] && echo "lint: clean"
exit "$status"
