# The simulator's tests use its core library (with the JSON library that its replay
# reader hands out), its shipped data and the program itself.
if(NOT TARGET zelk_sim_core)
  return()
endif()

foreach(topic sim_world sim_spatial_index sim_crowd sim_vision sim_world_file sim_world_numbers
              sim_cli sim_run sim_browser
              sim_browser_drawing sim_browser_debug sim_browser_live sim_browser_compare
              sim_browser_animats sim_replay sim_animats
              sim_files sim_check
              sim_atomic_file sim_xml_entities sim_trace_capture sim_mcap sim_mcap_reader)
  if(NOT TARGET test_${topic})
    continue()
  endif()
  target_link_libraries(test_${topic} PRIVATE zelk_sim_core)
  target_compile_definitions(test_${topic} PRIVATE
    ZELK_SIM_DATA="${PROJECT_SOURCE_DIR}/sim/data"
    ZELK_SIM_EXE="$<TARGET_FILE:zelk-sim>")
  add_dependencies(test_${topic} zelk-sim)
endforeach()
foreach(topic sim_run sim_check sim_animats)
  if(TARGET test_${topic} AND TARGET quorlbrain)
    target_compile_definitions(test_${topic} PRIVATE
      ZELK_SIM_BRAIN="$<TARGET_FILE:quorlbrain>"
      ZELK_SIM_PROFILER="$<TARGET_FILE:zelk_profiler>")
  endif()
endforeach()
# A component module that is no QuorlBrain, run as the brain.
foreach(topic sim_cli sim_run sim_browser sim_mcap_reader sim_animats)
  if(TARGET test_${topic})
    add_dependencies(test_${topic} host_probe)
    target_include_directories(test_${topic} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/components)
    target_compile_definitions(test_${topic} PRIVATE
      ZELK_HOST_PROBE_LIBRARY="$<TARGET_FILE:host_probe>")
  endif()
endforeach()
if(TARGET test_sim_cli)
  target_compile_definitions(test_sim_cli PRIVATE ZELK_PROJECT_VERSION="${PROJECT_VERSION}")
endif()
# The browser tests read the page's screenshots.
if(TARGET test_sim_browser OR TARGET test_sim_browser_drawing OR TARGET test_sim_browser_debug
   OR TARGET test_sim_browser_live OR TARGET test_sim_browser_compare
   OR TARGET test_sim_browser_animats)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZELK_PNG REQUIRED IMPORTED_TARGET libpng)
  foreach(topic sim_browser sim_browser_drawing sim_browser_debug sim_browser_live
                sim_browser_compare sim_browser_animats)
    if(TARGET test_${topic})
      target_link_libraries(test_${topic} PRIVATE PkgConfig::ZELK_PNG)
    endif()
  endforeach()
endif()
# Another kind of brain than the QuorlBrain, whose drawings the page must show.
if(TARGET test_sim_browser_drawing)
  zelk_add_component_module(sketch_brain ${CMAKE_CURRENT_SOURCE_DIR}/components/sketch_brain.cpp)
  add_dependencies(test_sim_browser_drawing sketch_brain)
  target_compile_definitions(test_sim_browser_drawing PRIVATE
    ZELK_SKETCH_BRAIN_LIBRARY="$<TARGET_FILE:sketch_brain>")
endif()
# A program killed half way through a write, whose folder the writer's tests look at
# (Windows only: elsewhere a killed process cannot be made to take its files along).
if(TARGET test_sim_atomic_file AND WIN32)
  add_executable(killed_write ${CMAKE_CURRENT_SOURCE_DIR}/programs/killed_write.cpp)
  zelk_link_framework(killed_write)
  target_link_libraries(killed_write PRIVATE zelk_sim_core)
  add_dependencies(test_sim_atomic_file killed_write)
  target_compile_definitions(test_sim_atomic_file PRIVATE
    ZELK_KILLED_WRITE="$<TARGET_FILE:killed_write>")
endif()
