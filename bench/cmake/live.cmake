# The live view's benchmarks start zelk-sim --live and the plain zelk-sim, and watch the
# live run in Chromium with the tests' DevTools client.
if(TARGET bench_live)
  target_link_libraries(bench_live PRIVATE zelk_sim_core)
  target_compile_definitions(bench_live PRIVATE
    ZELK_SIM_DATA="${PROJECT_SOURCE_DIR}/sim/data"
    ZELK_SIM_EXE="$<TARGET_FILE:zelk-sim>")
  add_dependencies(bench_live zelk-sim quorlbrain)
endif()
