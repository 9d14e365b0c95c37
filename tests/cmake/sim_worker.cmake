# The supervised run's tests: zelk-sim with a brain that fails in each way there is, and
# the brains whose runs through the worker must match the runs in process.
zelk_add_component_module(faulty_brain ${CMAKE_CURRENT_SOURCE_DIR}/components/faulty_brain.cpp)
if(TARGET test_sim_worker)
  target_link_libraries(test_sim_worker PRIVATE zelk_sim_core)
  add_dependencies(test_sim_worker zelk-sim faulty_brain)
  target_compile_definitions(test_sim_worker PRIVATE
    ZELK_SIM_DATA="${PROJECT_SOURCE_DIR}/sim/data"
    ZELK_SIM_EXE="$<TARGET_FILE:zelk-sim>"
    ZELK_FAULTY_BRAIN_LIBRARY="$<TARGET_FILE:faulty_brain>")
endif()
