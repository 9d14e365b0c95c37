# The herd's benchmark runs the real brain and profiler, as many as the herd has animats,
# in worlds that it makes, and records one herd's replay.
if(TARGET bench_scale)
  target_link_libraries(bench_scale PRIVATE zelk_sim_core)
  target_compile_definitions(bench_scale PRIVATE
    ZELK_SIM_DATA="${PROJECT_SOURCE_DIR}/sim/data"
    ZELK_SIM_BRAIN="$<TARGET_FILE:quorlbrain>"
    ZELK_SIM_PROFILER="$<TARGET_FILE:zelk_profiler>")
  add_dependencies(bench_scale quorlbrain zelk_profiler)
endif()
