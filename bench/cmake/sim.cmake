# The simulator's benchmark runs the real brain and profiler in the default world, and
# drives the replay page in Chromium with the tests' DevTools client.
if(TARGET bench_sim)
  target_link_libraries(bench_sim PRIVATE zelk_sim_core)
  target_compile_definitions(bench_sim PRIVATE
    ZELK_SIM_DATA="${PROJECT_SOURCE_DIR}/sim/data"
    ZELK_SIM_BRAIN="$<TARGET_FILE:quorlbrain>"
    ZELK_SIM_PROFILER="$<TARGET_FILE:zelk_profiler>"
    ZELK_SIM_EXE="$<TARGET_FILE:zelk-sim>")
  add_dependencies(bench_sim quorlbrain zelk_profiler zelk-sim)
endif()
