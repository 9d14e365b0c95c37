#!/usr/bin/env bash
# Builds the simulator and runs it on its built-in default world; extra arguments go to
# zelk-sim (try --help).
source "$(dirname "$0")/common.sh"
zelk_ensure_packages "${ZELK_BUILD_PACKAGES[@]}"
zelk_build "$ZELK_ROOT/build-run" -DCMAKE_BUILD_TYPE=Release -DZELK_BUILD_TESTS=OFF \
  -DZELK_BUILD_BENCHMARKS=OFF
mkdir -p "$ZELK_ROOT/out"
exec "$ZELK_ROOT/build-run/sim/zelk-sim" --replay "$ZELK_ROOT/out/replay.html" "$@"
