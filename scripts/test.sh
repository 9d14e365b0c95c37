#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
source "$(dirname "$0")/common.sh"
zelk_ensure_packages "${ZELK_BUILD_PACKAGES[@]}" "${ZELK_TEST_PACKAGES[@]}"
zelk_build "$ZELK_ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cd "$ZELK_ROOT/build"
ctest --output-on-failure -j "$(zelk_jobs)" "$@"
