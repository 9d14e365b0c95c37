# Hot reload in the live run: versions of one test brain that differ in how they turn,
# and broken ones, swapped into the file that a live run watches.
if(NOT TARGET test_sim_reload)
  return()
endif()
set(ZELK_RELOAD_BRAINS "")
foreach(version left right init_throws crashes)
  zelk_add_component_module(reload_brain_${version}
    ${CMAKE_CURRENT_SOURCE_DIR}/components/reload_brain.cpp)
  target_include_directories(reload_brain_${version} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/components)
  target_compile_definitions(reload_brain_${version} PRIVATE RELOAD_BRAIN_VERSION="${version}")
  add_dependencies(test_sim_reload reload_brain_${version})
  string(TOUPPER ${version} upper)
  target_compile_definitions(test_sim_reload PRIVATE
    ZELK_RELOAD_BRAIN_${upper}="$<TARGET_FILE:reload_brain_${version}>")
endforeach()
target_compile_definitions(reload_brain_left PRIVATE RELOAD_BRAIN_TURN=10)
target_compile_definitions(reload_brain_right PRIVATE RELOAD_BRAIN_TURN=-10)
target_compile_definitions(reload_brain_init_throws PRIVATE RELOAD_BRAIN_TURN=-10
                                                             RELOAD_BRAIN_FAULT=1)
target_compile_definitions(reload_brain_crashes PRIVATE RELOAD_BRAIN_TURN=-10 RELOAD_BRAIN_FAULT=2)
target_link_libraries(test_sim_reload PRIVATE zelk_sim_core)
add_dependencies(test_sim_reload zelk-sim)
target_compile_definitions(test_sim_reload PRIVATE
  ZELK_SIM_DATA="${PROJECT_SOURCE_DIR}/sim/data"
  ZELK_SIM_EXE="$<TARGET_FILE:zelk-sim>")
# The live page in the browser sees a rebuilt brain take over and a broken one rolled back.
if(TARGET test_sim_browser_live)
  foreach(version left right crashes)
    string(TOUPPER ${version} upper)
    add_dependencies(test_sim_browser_live reload_brain_${version})
    target_compile_definitions(test_sim_browser_live PRIVATE
      ZELK_RELOAD_BRAIN_${upper}="$<TARGET_FILE:reload_brain_${version}>")
  endforeach()
endif()
# The live program's pace is watched through the left version's count of its ticks.
if(TARGET test_sim_live)
  add_dependencies(test_sim_live reload_brain_left)
  target_compile_definitions(test_sim_live PRIVATE
    ZELK_RELOAD_BRAIN_LEFT="$<TARGET_FILE:reload_brain_left>")
endif()
