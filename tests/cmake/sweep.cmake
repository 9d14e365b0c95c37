# zelk-sweep's tests: its arithmetic and files (GoogleTest), and the sweeps themselves
# through GNU parallel, locally and over ssh to machines on the loopback range (a shell
# script; not on Windows, which has neither parallel nor an sshd here).
if(NOT TARGET zelk_sweep_core)
  return()
endif()
if(TARGET test_sim_sweep)
  target_link_libraries(test_sim_sweep PRIVATE zelk_sweep_core)
endif()
if(WIN32 OR NOT TARGET zelk-sweep OR NOT TARGET quorlbrain OR NOT TARGET faulty_brain)
  return()
endif()
set(ZELK_SWEEP_OTHER_BRAIN "")
if(TARGET sketch_brain)
  set(ZELK_SWEEP_OTHER_BRAIN $<TARGET_FILE:sketch_brain>)
endif()
add_test(NAME sweep.parallel_ssh_resume_scenarios
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/sweep_test.sh $<TARGET_FILE:zelk-sweep>
    $<TARGET_FILE:zelk-sim> ${ZELK_TEST_FIXTURES}/sweep $<TARGET_FILE:quorlbrain>
    $<TARGET_FILE:faulty_brain> ${ZELK_SWEEP_OTHER_BRAIN})
set_tests_properties(sweep.parallel_ssh_resume_scenarios PROPERTIES LABELS sweep TIMEOUT 300
  SKIP_RETURN_CODE 77)
