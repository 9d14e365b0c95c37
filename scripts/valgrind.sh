#!/usr/bin/env bash
# Builds the test suite in build-valgrind and runs every test program under valgrind
# memcheck: any invalid read or write, use of an uninitialised value, bad free, or leak
# (definite or indirect) fails the test that caused it.  Programs that the tests start
# (zelk-sim) run under valgrind too; system programs (bash, chromium) do not.
#
#   bash scripts/valgrind.sh              # the whole suite
#   bash scripts/valgrind.sh -R faults    # extra arguments go to ctest
#   ZELK_VALGRIND_BUILD=/tmp/vg bash scripts/valgrind.sh   # another build directory
source "$(dirname "$0")/common.sh"
zelk_ensure_packages "${ZELK_BUILD_PACKAGES[@]}" "${ZELK_TEST_PACKAGES[@]}" valgrind

BUILD=${ZELK_VALGRIND_BUILD:-$ZELK_ROOT/build-valgrind}
# ctest starts every test program, and gtest's test discovery, through this command.
MEMCHECK="valgrind;--tool=memcheck;--quiet;--error-exitcode=99;--leak-check=full"
MEMCHECK+=";--show-leak-kinds=definite,indirect;--errors-for-leak-kinds=definite,indirect"
MEMCHECK+=";--trace-children=yes;--trace-children-skip=/usr/*,/bin/*"
MEMCHECK+=";--suppressions=$ZELK_ROOT/scripts/valgrind.supp"
# The out-of-memory test replaces operator new and delete; memcheck watches the malloc and
# free underneath them instead of putting its own in their place.
MEMCHECK+=";--soname-synonyms=somalloc=nouserintercepts"
zelk_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_BUILD_BENCHMARKS=OFF \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$MEMCHECK"
cd "$BUILD"
ctest --output-on-failure -j "$(zelk_jobs)" --timeout 900 "$@"
