# The body's tests run zelk-sim with a brain that asks of its body what no body can do.
if(TARGET test_sim_world)
  zelk_add_component_module(hostile_brain ${CMAKE_CURRENT_SOURCE_DIR}/components/hostile_brain.cpp)
  add_dependencies(test_sim_world hostile_brain)
  target_compile_definitions(test_sim_world PRIVATE
    ZELK_HOSTILE_BRAIN_LIBRARY="$<TARGET_FILE:hostile_brain>")
endif()
