# The live view's tests: its server and pacing in the test's own process, and the
# program's options.
if(TARGET test_sim_live)
  target_link_libraries(test_sim_live PRIVATE zelk_sim_core)
  add_dependencies(test_sim_live zelk-sim)
  target_compile_definitions(test_sim_live PRIVATE
    ZELK_SIM_DATA="${PROJECT_SOURCE_DIR}/sim/data"
    ZELK_SIM_EXE="$<TARGET_FILE:zelk-sim>")
endif()
