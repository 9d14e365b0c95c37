# The simulator's benchmark runs the real brain and profiler in the default world, and
# drives the replay page in Chromium with the tests' DevTools client.
if(TARGET bench_sim)
  # The baseline of a run's start-up: a C++ program that prints one line.
  add_executable(bench_one_line ${CMAKE_CURRENT_SOURCE_DIR}/programs/one_line.cpp)
  target_link_libraries(bench_sim PRIVATE zelk_sim_core)
  target_compile_definitions(bench_sim PRIVATE
    ZELK_SIM_DATA="${PROJECT_SOURCE_DIR}/sim/data"
    ZELK_SIM_BRAIN="$<TARGET_FILE:quorlbrain>"
    ZELK_SIM_PROFILER="$<TARGET_FILE:zelk_profiler>"
    ZELK_SIM_EXE="$<TARGET_FILE:zelk-sim>"
    ZELK_ONE_LINE_EXE="$<TARGET_FILE:bench_one_line>")
  add_dependencies(bench_sim quorlbrain zelk_profiler zelk-sim bench_one_line)
endif()
