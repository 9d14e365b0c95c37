#!/usr/bin/env bash
# Builds the test suite in build-valgrind and runs every test program under valgrind
# memcheck: any invalid read or write, use of an uninitialised value, bad free, or leak
# (definite or indirect) fails the test that caused it.  zelk-sim, which the tests start,
# runs under valgrind too (but for the runs that a test wraps in limits or another user
# of its own); system programs (bash, chromium) do not.
#
#   bash scripts/valgrind.sh              # the whole suite
#   bash scripts/valgrind.sh -R faults    # extra arguments go to ctest
#   ZELK_VALGRIND_BUILD=/tmp/vg bash scripts/valgrind.sh   # another build directory
source "$(dirname "$0")/common.sh"
zelk_ensure_packages "${ZELK_BUILD_PACKAGES[@]}" "${ZELK_TEST_PACKAGES[@]}" valgrind

BUILD=${ZELK_VALGRIND_BUILD:-$ZELK_ROOT/build-valgrind}
CHECKER=(valgrind --tool=memcheck --quiet --error-exitcode=99 --leak-check=full
  --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect
  "--suppressions=$ZELK_ROOT/scripts/valgrind.supp"
  # The out-of-memory test replaces operator new and delete; memcheck watches the malloc
  # and free underneath them instead of putting its own in their place.
  --soname-synonyms=somalloc=nouserintercepts)
# ctest starts every test program, and gtest's test discovery, through this command.
MEMCHECK=$(IFS=';'; echo "${CHECKER[*]};--trace-children=yes;--trace-children-skip=/usr/*,/bin/*")
# A program that a test starts through the shell (zelk-sim) is out of memcheck's sight
# once the shell runs untraced; the tests start it through this command instead, which
# follows it into the worker process where it runs the brain.
ZELK_TEST_PROGRAM_WRAPPER=$(printf "'%s' " "${CHECKER[@]}" --trace-children=yes \
  "--trace-children-skip=/usr/*,/bin/*")
export ZELK_TEST_PROGRAM_WRAPPER
# The modules and programs link the shared C++ library here: memcheck replaces its
# operator new and delete, which a module's own copy of the library would not call.
zelk_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_BUILD_BENCHMARKS=OFF \
  -DZELK_OWN_CXX_RUNTIME=OFF "-DCMAKE_CROSSCOMPILING_EMULATOR=$MEMCHECK"
cd "$BUILD"
ctest --output-on-failure -j "$(zelk_jobs)" --timeout 900 "$@"
