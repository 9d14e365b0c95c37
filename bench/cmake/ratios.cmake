# bench/ratios.txt pairs every benchmark with its same-run baseline for scripts/bench.sh;
# this test keeps it in step with the programs (it only lists their benchmarks).
find_package(Python3 COMPONENTS Interpreter)
if(ZELK_BUILD_TESTS AND NOT Python3_Interpreter_FOUND)
  message(WARNING "python3 not found: the bench.ratios test is left out")
elseif(ZELK_BUILD_TESTS)
  set(ZELK_BENCH_PROGRAMS "")
  foreach(source ${ZELK_BENCH_SOURCES})
    get_filename_component(topic ${source} NAME_WE)
    string(REGEX REPLACE "_bench$" "" topic ${topic})
    list(APPEND ZELK_BENCH_PROGRAMS $<TARGET_FILE:bench_${topic}>)
  endforeach()
  add_test(NAME bench.ratios
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/bench_table.py --check
      ${PROJECT_SOURCE_DIR}/bench/ratios.txt ${ZELK_BENCH_PROGRAMS})
  set_tests_properties(bench.ratios PROPERTIES LABELS bench)
endif()
