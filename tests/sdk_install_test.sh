#!/usr/bin/env bash
# sdk_install_test.sh <build dir> <source dir> <cmake> <sanitize ON|OFF> <has zelk-sim 1|0>
#                     [<toolchain file> <Boost include dir> <emulator command>]
# Installs the build into a temporary prefix and builds the examples that the install put
# in share/doc/zelk against that prefix alone: 01_component_module and 02_host with CMake,
# then once more by hand with pkg-config, runs the host and compares what it prints; and
# 03_own_brain, run in the installed zelk-sim with a replay.  For a cross build (a
# toolchain file given) the examples are built with the toolchain file and that Boost,
# their programs run in the emulator (wine), and the pkg-config build, whose flags are
# Linux's, is left out.
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) cmake=$3 sanitize=${4:-OFF} has_sim=${5:-0}
toolchain=${6:-} boost=${7:-}
read -ra emulator <<<"${8:-}"
cross=() module_suffix=.so program_suffix=""
if [ -n "$toolchain" ]; then
  cross=(--toolchain "$toolchain" -DBoost_NO_BOOST_CMAKE=ON "-DBoost_INCLUDE_DIR=$boost")
  module_suffix=.dll program_suffix=.exe
fi
# run <program> <arguments>...: in the emulator for a cross build; its output as text
# (a Windows program ends its lines with CR LF) goes to files by the caller's redirects.
run() { "${emulator[@]}" "$1$program_suffix" "${@:2}" </dev/null; }
as_text() { [ -z "$program_suffix" ] || sed -i 's/\r$//' "$@"; }
work=$(mktemp -d "${TMPDIR:-/tmp}/zelk-sdk.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
# The guides and examples as the install left them: a user with the install has them.
docs=$prefix/share/doc/zelk
examples=$docs/examples

fail() { echo "FAIL: $*" >&2; exit 1; }
quiet() { # runs a command, showing its output only when it fails
  local log=$work/step.log
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "$*"; }
}

quiet "$cmake" --install "$build" --prefix "$prefix"
for file in docs/writing-a-component.md docs/writing-a-host.md examples/README.md \
            examples/01_component_module/beacon.cpp examples/02_host/main.cpp \
            examples/03_own_brain/seeker.cpp; do
  cmp -s "$source/$file" "$docs/$file" || fail "the install has no copy of $file in $docs"
done

flags=()
if [ "$sanitize" = ON ] || [ "$sanitize" = 1 ]; then
  flags=(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
fi
# The prefix and nothing else: no package registry, no zelk installed on the system.
for example in 01_component_module 02_host 03_own_brain; do
  quiet "$cmake" -S "$examples/$example" -B "$work/$example" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF -DCMAKE_CXX_FLAGS="${flags[*]}" \
    -DCMAKE_EXE_LINKER_FLAGS="${flags[*]}" -DCMAKE_SHARED_LINKER_FLAGS="${flags[*]}" \
    "${cross[@]}"
  found=$(sed -n 's/^zelk_DIR:PATH=//p' "$work/$example/CMakeCache.txt")
  [ "$found" = "$prefix/lib/cmake/zelk" ] || fail "$example found zelk in '$found'"
  quiet "$cmake" --build "$work/$example" -j 4
  # (A cross build's Boost may lie in the build tree; it is no part of the SDK.)
  if find "$work/$example/CMakeFiles" \( -name flags.make -o -name link.txt \) -exec cat {} + |
       { if [ -n "$boost" ]; then sed "s|$boost||g"; else cat; fi; } |
       grep -cF -e "$source/zelk" -e "$build" >/dev/null; then
    fail "$example compiled or linked against the source or build tree"
  fi
done
module=$work/01_component_module/libbeacon$module_suffix
quiet bash "$source/tests/check_module_symbols.sh" "$module"

cat >"$work/expected" <<'TEXT'
created Beacon; library loaded: yes
clock: started
beacon: 4 sides of radius 2
tick 0
  line (2.00, 0.00, 0.00) -> (0.00, 2.00, 0.00) style 0
tick 1
  line (0.00, 2.00, 0.00) -> (-2.00, 0.00, 0.00) style 1
tick 2
  line (-2.00, 0.00, 0.00) -> (0.00, -2.00, 0.00) style 2
tick 3
  line (0.00, -2.00, 0.00) -> (2.00, 0.00, 0.00) style 3
tick 4
  line (2.00, 0.00, 0.00) -> (0.00, 2.00, 0.00) style 4
tick 5
  line (0.00, 2.00, 0.00) -> (-2.00, 0.00, 0.00) style 0
clock: polled on 3 ticks
saved ticks = 6
deleted; library loaded: no
TEXT

# run_host <host> <module>: the output on standard output, nothing on standard error.
run_host() {
  local status=0
  (cd "$work" && run "$1" "$2" "$examples/01_component_module/data" 6 >"$work/out" \
     2>"$work/err") || status=$?
  as_text "$work/out" "$work/err"
  [ "$status" -eq 0 ] || { cat "$work/out" "$work/err" >&2; fail "$1 exited with $status"; }
  [ ! -s "$work/err" ] || { cat "$work/err" >&2; fail "$1 wrote to standard error"; }
  diff -u "$work/expected" "$work/out" >&2 || fail "$1 printed something else"
}
run_host "$work/02_host/example_host" "$module"

# A component whose description is missing: the module's exception reaches the host,
# which cleans up, unloads the library and reports it (no crash on the unloaded code).
status=0
run "$work/02_host/example_host" "$module" "$work/no-such-dir" >"$work/out" 2>"$work/err" ||
  status=$?
as_text "$work/out" "$work/err"
[ "$status" -eq 1 ] || { cat "$work/out" "$work/err" >&2; fail "missing description: exit $status"; }
# The system's reason in its own words: strerror(), or Windows' text and code.
grep -qx "Beacon from $module: Init(data, parent) failed: data([0-9]*): There is no such file $work/no-such-dir/Architecture.xml (.*)" "$work/err" ||
  { cat "$work/err" >&2; fail "missing description: unexpected message"; }
[ -n "$toolchain" ] || grep -q "(No such file or directory)\$" "$work/err" ||
  { cat "$work/err" >&2; fail "missing description: not the system's reason"; }

# The same two programs built by hand from zelk.pc.
if [ -z "$toolchain" ]; then
  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  cflags=$(pkg-config --cflags zelk) libs=$(pkg-config --libs zelk)
  exports=$(pkg-config --variable=module_exports zelk)
  [ -f "$exports" ] || fail "zelk.pc names no module_exports file: '$exports'"
  common=(-std=c++17 -fPIC -fvisibility=hidden -fvisibility-inlines-hidden -fno-gnu-unique
          "${flags[@]}")
  # shellcheck disable=SC2086
  quiet g++ "${common[@]}" $cflags -shared -o "$work/libbeacon_pc.so" \
    "$examples/01_component_module/beacon.cpp" -Wl,--version-script="$exports" \
    -Wl,--exclude-libs,ALL -Wl,--no-undefined $libs
  # shellcheck disable=SC2086
  quiet g++ "${common[@]}" $cflags -o "$work/host_pc" "$examples/02_host/main.cpp" $libs
  quiet bash "$source/tests/check_module_symbols.sh" "$work/libbeacon_pc.so"
  run_host "$work/host_pc" "$work/libbeacon_pc.so"
fi

# The installed simulator finds its brain and data beside itself, from any directory.
if [ "$has_sim" = 1 ]; then
  (cd "$work" && run "$prefix/bin/zelk-sim" --ticks 30 --no-replay --quiet >"$work/sim.out" \
     2>"$work/sim.err") || { cat "$work/sim.err" >&2; fail "the installed zelk-sim failed"; }
  [ -s "$work/sim.out" ] || fail "the installed zelk-sim printed no trace lines in 30 ticks"

  # A brain of one's own, run in it with a replay: the two interfaces it refuses are
  # warnings, it reaches the four items of the default world, and the replay shows it.
  seeker=$work/03_own_brain/libseeker$module_suffix
  quiet bash "$source/tests/check_module_symbols.sh" "$seeker"
  (cd "$work" && run "$prefix/bin/zelk-sim" --brain "$seeker" --module Seeker --quiet \
     --replay "$work/seeker.html" >"$work/seeker.out" 2>"$work/seeker.err") ||
    { cat "$work/seeker.err" >&2; fail "the seeker did not run in the installed zelk-sim"; }
  as_text "$work/seeker.out" "$work/seeker.err"
  cat >"$work/expected" <<'TEXT'
Warning: Seeker refused the 'physics' interface and runs without it.
Warning: Seeker refused the 'space' interface and runs without it.
TEXT
  diff -u "$work/expected" "$work/seeker.err" >&2 || fail "the seeker's run said something else"
  sed 's/ on tick [0-9]*$//' "$work/seeker.out" >"$work/reached"
  cat >"$work/expected" <<'TEXT'
Seeker: reached the health
Seeker: reached the armour
Seeker: reached the ammo
Seeker: reached the weapon
TEXT
  diff -u "$work/expected" "$work/reached" >&2 || fail "the seeker reached something else"
  grep -qF "Seeker: reached the weapon on tick" "$work/seeker.html" ||
    fail "the seeker's replay lacks its trace lines"
  # It names its line's style and reports its values through the annotation service.
  grep -qF '"styles":[{"code":2,"name":"to the target","colour":"#0072b2"}]' "$work/seeker.html" ||
    fail "the seeker's replay lacks the name of its line's style"
  grep -qF '"values":[{"name":"distance to the target","from":0,' "$work/seeker.html" &&
    grep -qF '{"name":"kinds reached","from":0,' "$work/seeker.html" ||
    fail "the seeker's replay lacks its values"

  # The whole module of the component guide, as a reader copies it out of the installed
  # guide: it imports "debug" only and exports "Execute".  Checked and run in the
  # installed zelk-sim, it starts, refuses the other four body interfaces with a warning
  # each, and draws its line.
  guide=$docs/docs/writing-a-component.md
  sketch=$work/sketch
  mkdir -p "$sketch"
  # block <language>: the first such code block after the guide's "A whole module" heading.
  block() {
    awk -v fence="\`\`\`$1" '/^### A whole module/ { in_section = 1 }
      in_section && $0 == fence { in_block = 1; next }
      in_block && $0 == "```" { exit }
      in_block' "$guide"
  }
  block cpp >"$sketch/sketch.cpp"
  grep -q '^ZELK_COMPONENT_MODULE(Sketch)$' "$sketch/sketch.cpp" ||
    fail "no whole module found in the installed component guide"
  { echo "cmake_minimum_required(VERSION 3.25)"; echo "project(sketch LANGUAGES CXX)"
    block cmake; } >"$sketch/CMakeLists.txt"
  quiet "$cmake" -S "$sketch" -B "$sketch/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF -DCMAKE_CXX_FLAGS="${flags[*]}" \
    -DCMAKE_SHARED_LINKER_FLAGS="${flags[*]}" "${cross[@]}"
  quiet "$cmake" --build "$sketch/build"
  library=$sketch/build/libsketch$module_suffix
  quiet bash "$source/tests/check_module_symbols.sh" "$library"
  cat >"$work/expected" <<'TEXT'
Warning: Sketch refused the 'motion' interface and runs without it.
Warning: Sketch refused the 'physics' interface and runs without it.
Warning: Sketch refused the 'space' interface and runs without it.
Warning: Sketch refused the 'visual' interface and runs without it.
TEXT
  status=0
  (cd "$work" && run "$prefix/bin/zelk-sim" --brain "$library" --module Sketch --check \
     >"$sketch/check.out" 2>"$sketch/check.err") || status=$?
  as_text "$sketch/check.out" "$sketch/check.err"
  [ "$status" -eq 0 ] || { cat "$sketch/check.out" "$sketch/check.err" >&2;
                           fail "--check says the guide's module would not start ($status)"; }
  diff -u "$work/expected" "$sketch/check.err" >&2 || fail "--check of the sketch warned otherwise"
  grep -qx "body interfaces accepted: debug v1" "$sketch/check.out" &&
    grep -qx "body interfaces refused: motion v4, physics v3, space v1, visual v4" \
      "$sketch/check.out" && grep -qx "the run would start" "$sketch/check.out" ||
    { cat "$sketch/check.out" >&2; fail "--check of the sketch reported something else"; }
  (cd "$work" && run "$prefix/bin/zelk-sim" --brain "$library" --module Sketch --ticks 5 \
     --quiet --replay "$sketch/replay.html" >"$sketch/run.out" 2>"$sketch/run.err") ||
    { cat "$sketch/run.err" >&2; fail "the guide's module did not run in the installed zelk-sim"; }
  as_text "$sketch/run.out" "$sketch/run.err"
  diff -u "$work/expected" "$sketch/run.err" >&2 || fail "the sketch's run said something else"
  # Its fifth tick's line, five units ahead in its own frame, drawn in style 1.
  grep -qF '[0.0,0.0,0.0,5.0,0.0,0.0,1]' "$sketch/replay.html" ||
    fail "the sketch's replay lacks the line it drew"
fi
built="CMake and pkg-config"
[ -z "$toolchain" ] || built="CMake and $(basename "$toolchain")"
echo "SDK: installed with its guides and examples; the examples built from $prefix with $built; host, seeker and the guide's sketch output as expected"
