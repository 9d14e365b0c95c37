# The regression tests for fuzzing's findings reach into the simulator's core.
if(TARGET test_fuzz_findings)
  find_package(Threads REQUIRED)
  target_link_libraries(test_fuzz_findings PRIVATE zelk_sim_core Threads::Threads)
endif()
