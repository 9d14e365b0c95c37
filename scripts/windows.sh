#!/usr/bin/env bash
# Cross-builds the framework, the brain and profiler DLLs, the test component DLLs,
# zelk-sim.exe and the test programs for 64-bit Windows with mingw-w64 (in build-windows),
# runs every test program once under wine, then runs zelk-sim.exe on its default world
# under wine and checks that its standard output is the Linux program's, byte for byte
# but for the CR LF line ends.  Extra arguments go to ctest.
#
#   bash scripts/windows.sh                   # build and test
#   bash scripts/windows.sh -R factory        # only the test programs that match
#   ZELK_WINDOWS_BUILD=/tmp/w bash scripts/windows.sh   # another build directory
#   ZELK_LINUX_SIM=build/sim/zelk-sim bash scripts/windows.sh  # compare with this zelk-sim
#
# Everything comes from Debian's archive: the cross compiler, wine, Boost's and nlohmann's
# headers (copied into an include folder of their own), GoogleTest's sources and expat's
# source package; the build compiles the last two itself.
source "$(dirname "$0")/common.sh"
zelk_ensure_packages "${ZELK_BUILD_PACKAGES[@]}" g++-mingw-w64-x86-64-posix \
  binutils-mingw-w64-x86-64 wine64 wine googletest dpkg-dev

BUILD=${ZELK_WINDOWS_BUILD:-$ZELK_ROOT/build-windows}
mkdir -p "$BUILD/deps"
BUILD=$(cd "$BUILD" && pwd) # wine wants its prefix by an absolute path
DEPS=$BUILD/deps

# Boost's, robin-map's and nlohmann's headers (with the last two's CMake packages), and
# nothing else of /usr/include, so that the cross build cannot pick up a Linux header by
# accident.
zelk_windows_headers() {
  local stamp=$DEPS/headers.version version
  version=$(dpkg-query -W -f='${Package} ${Version}\n' libboost-dev robin-map-dev \
    nlohmann-json3-dev)
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ] && return 0
  rm -rf "$DEPS/include" "$DEPS/share" "$stamp"
  mkdir -p "$DEPS/include" "$DEPS/share/cmake"
  cp -r /usr/include/boost /usr/include/tsl /usr/include/nlohmann "$DEPS/include/"
  cp -r /usr/share/cmake/nlohmann_json /usr/share/cmake/tsl-robin-map "$DEPS/share/cmake/"
  echo "$version" >"$stamp"
}

# deb-src twins of the Debian archive entries that apt already uses, in both of apt's
# formats: deb822 stanzas from sources.list.d/*.sources, one-line entries from
# sources.list.
zelk_add_deb_src() {
  local stanzas=/etc/apt/sources.list.d/zelk-deb-src.sources
  local lines=/etc/apt/sources.list.d/zelk-deb-src.list file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && [ "$file" != "$stanzas" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*deb/ && /(^|\n)URIs:[^\n]*debian/ {
           sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$file"
  done >"$stanzas"
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb\([[:space:]].*debian.*\)$/deb-src\1/p' /etc/apt/sources.list
  fi >"$lines"
  [ -s "$stanzas" ] || rm -f "$stanzas"
  [ -s "$lines" ] || rm -f "$lines"
  echo "Added deb-src entries for Debian's archive under /etc/apt/sources.list.d" >&2
  apt-get update -qq
}

# expat's Debian source package, unpacked once into the build's cache folder; prints
# the folder that holds its sources.
zelk_expat_source() {
  local cache=$DEPS/src found
  found=$(ls "$cache"/expat-*/expat/lib/expat.h 2>/dev/null | head -n 1 || true)
  if [ -z "$found" ]; then
    # (grep reads to the end: a grep -q that stops early would fail the pipe.)
    if ! apt-cache showsrc expat 2>/dev/null | grep '^Package: expat' >/dev/null; then
      if [ "$(id -u)" -ne 0 ]; then
        echo "expat's source package needs a deb-src entry for Debian's archive, e.g.:" >&2
        echo "  sed 's/^Types: deb\$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |" >&2
        echo "    sudo tee /etc/apt/sources.list.d/zelk-deb-src.sources && sudo apt-get update" >&2
        exit 1
      fi
      zelk_add_deb_src
    fi
    rm -rf "$cache"
    mkdir -p "$cache"
    # The newest version whose files the archive serves (a security update's sources
    # may not be on every mirror yet).
    local version fetched=""
    for version in $(apt-cache showsrc expat | sed -n 's/^Version: //p' | sort -r -V); do
      if (cd "$cache" && apt-get source -qq "expat=$version") >>"$cache/apt-get-source.log" 2>&1; then
        fetched=$version
        break
      fi
    done
    [ -n "$fetched" ] || { cat "$cache/apt-get-source.log" >&2; exit 1; }
    found=$(ls "$cache"/expat-*/expat/lib/expat.h 2>/dev/null | head -n 1 || true)
    [ -n "$found" ] || { echo "no expat sources in $cache" >&2; exit 1; }
    # Debian's patches test "#if XML_DTD == 1", as its own (autotools) build defines it;
    # expat's CMake build defines XML_DTD empty unless told the value.
    sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' \
      "$(dirname "$(dirname "$found")")/expat_config.h.cmake"
  fi
  dirname "$(dirname "$found")"
}

zelk_windows_headers
EXPAT_SOURCE=$(zelk_expat_source)

# A wine prefix of the build's own, made once (wineboot takes a few seconds).  The
# overrides keep wineboot from offering to install .NET and the HTML engine.
export WINEPREFIX=$BUILD/wine WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Creating the wine prefix $WINEPREFIX" >&2
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init </dev/null >"$BUILD/wineboot.log" 2>&1 ||
    { cat "$BUILD/wineboot.log" >&2; exit 1; }
  # The test programs know the build's files by drive-less paths (/work/...), which wine
  # finds on drive Z: while the current directory is on Z:; temporary folders, where
  # tests go to work, are made there too rather than on C:.
  mkdir -p "$BUILD/temp"
  temp=$(winepath -w "$BUILD/temp" </dev/null)
  for variable in TEMP TMP; do
    wine reg add 'HKCU\Environment' /v "$variable" /t REG_SZ /d "$temp" /f \
      </dev/null >>"$BUILD/wineboot.log" 2>&1
  done
fi
# One server for the whole run, so that each program starts in a fraction of a second
# rather than bringing up a server of its own; started here, it ends with this script.
# The first program brings up wine's background services, which keep the standard
# output and error they were given: here a log, not the pipe of a test whose end ctest
# would then wait for.
wineserver -p 2>/dev/null || true # (or the one already running for this prefix)
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit </dev/null >"$BUILD/wine-services.log" 2>&1

zelk_build "$BUILD" --toolchain "$ZELK_ROOT/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_BUILD_BENCHMARKS=OFF -DZELK_BUILD_SIM=ON \
  -DBoost_NO_BOOST_CMAKE=ON "-DBoost_INCLUDE_DIR=$DEPS/include" \
  "-Dnlohmann_json_DIR=$DEPS/share/cmake/nlohmann_json" \
  "-Dtsl-robin-map_DIR=$DEPS/share/cmake/tsl-robin-map" \
  "-DZELK_EXPAT_SOURCE_DIR=$EXPAT_SOURCE" -DZELK_GTEST_SOURCE_DIR=/usr/src/googletest \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=env;WINEPREFIX=$WINEPREFIX;WINEDEBUG=-all;wine"

# Every test program once, under wine (CMAKE_CROSSCOMPILING_EMULATOR), and the export
# table of every component DLL.  A program that hangs is ended after five minutes.
echo "== Windows test programs under wine" >&2
(cd "$BUILD" && ctest --output-on-failure -j "$(zelk_jobs)" --timeout 300 "$@" </dev/null)

# zelk-sim.exe on its default world, recording a replay (so that the trace lines pass
# through the capture), against the Linux program built as scripts/run.sh builds it, or
# the one ZELK_LINUX_SIM names (CI's suite has built one already): the same standard
# output, line for line and byte for byte, but for CR LF line ends.
echo "== zelk-sim.exe under wine against zelk-sim on Linux" >&2
linux_sim=${ZELK_LINUX_SIM:-}
if [ -z "$linux_sim" ]; then
  zelk_build "$ZELK_ROOT/build-run" -DCMAKE_BUILD_TYPE=Release -DZELK_BUILD_TESTS=OFF \
    -DZELK_BUILD_BENCHMARKS=OFF
  linux_sim=$ZELK_ROOT/build-run/sim/zelk-sim
fi
[ -x "$linux_sim" ] || { echo "no Linux zelk-sim at $linux_sim" >&2; exit 1; }
compare=$BUILD/sim-compare
rm -rf "$compare"
mkdir -p "$compare"
"$linux_sim" --quiet --replay "$compare/linux.html" >"$compare/linux.txt"
wine "$BUILD/sim/zelk-sim.exe" --quiet --replay "$compare/windows.html" \
  </dev/null >"$compare/windows.txt"
sed 's/\r$//' "$compare/windows.txt" >"$compare/windows-lf.txt"
if [ ! -s "$compare/linux.txt" ] || ! cmp -s "$compare/linux.txt" "$compare/windows-lf.txt"; then
  echo "zelk-sim.exe's standard output differs from zelk-sim's:" >&2
  diff "$compare/linux.txt" "$compare/windows-lf.txt" >&2 || true
  exit 1
fi
if [ "$(tr -cd '\n' <"$compare/windows.txt" | wc -c)" -ne "$(grep -c $'\r$' "$compare/windows.txt")" ]; then
  echo "zelk-sim.exe ended a line without CR LF" >&2
  exit 1
fi
echo "zelk-sim.exe: the same $(wc -l <"$compare/linux.txt") lines of standard output as on Linux" >&2
