# The annotation service's tests: a brain that names its styles and reports values, and
# one that does not take the service (the sketcher, which sim.cmake makes for the browser
# tests where there are any).
if(NOT TARGET zelk_sim_core)
  return()
endif()
zelk_add_component_module(annotating_brain ${CMAKE_CURRENT_SOURCE_DIR}/components/annotating_brain.cpp)
if(NOT TARGET sketch_brain)
  zelk_add_component_module(sketch_brain ${CMAKE_CURRENT_SOURCE_DIR}/components/sketch_brain.cpp)
endif()
foreach(topic sim_annotation sim_browser_annotation)
  if(NOT TARGET test_${topic})
    continue()
  endif()
  target_link_libraries(test_${topic} PRIVATE zelk_sim_core)
  target_include_directories(test_${topic} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/components)
  add_dependencies(test_${topic} zelk-sim annotating_brain sketch_brain)
  target_compile_definitions(test_${topic} PRIVATE
    ZELK_SIM_DATA="${PROJECT_SOURCE_DIR}/sim/data"
    ZELK_SIM_EXE="$<TARGET_FILE:zelk-sim>"
    ZELK_ANNOTATING_BRAIN_LIBRARY="$<TARGET_FILE:annotating_brain>"
    ZELK_SKETCH_BRAIN_LIBRARY="$<TARGET_FILE:sketch_brain>")
endforeach()
if(TARGET test_sim_browser_annotation)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(ZELK_PNG REQUIRED IMPORTED_TARGET libpng)
  target_link_libraries(test_sim_browser_annotation PRIVATE PkgConfig::ZELK_PNG)
endif()
