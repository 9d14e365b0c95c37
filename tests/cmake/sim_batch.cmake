# The batch results' tests: zelk-sim's result lines, seeds and ranges, with the
# QuorlBrain, a brain that fails on request and one that is not deterministic.
if(NOT TARGET zelk_sim_core)
  return()
endif()
foreach(topic sim_result sim_seeds)
  if(NOT TARGET test_${topic})
    continue()
  endif()
  target_link_libraries(test_${topic} PRIVATE zelk_sim_core)
  add_dependencies(test_${topic} zelk-sim faulty_brain)
  target_compile_definitions(test_${topic} PRIVATE
    ZELK_SIM_DATA="${PROJECT_SOURCE_DIR}/sim/data"
    ZELK_SIM_EXE="$<TARGET_FILE:zelk-sim>"
    ZELK_FAULTY_BRAIN_LIBRARY="$<TARGET_FILE:faulty_brain>"
    ZELK_PROJECT_VERSION="${PROJECT_VERSION}")
  if(TARGET quorlbrain)
    target_compile_definitions(test_${topic} PRIVATE ZELK_SIM_BRAIN="$<TARGET_FILE:quorlbrain>")
  endif()
endforeach()
