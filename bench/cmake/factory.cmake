# The factory benchmark loads the tests' probe component library; it is built here when
# the test suite is not.
if(NOT TARGET factory_probe)
  zelk_add_component_module(factory_probe ${PROJECT_SOURCE_DIR}/tests/components/probe_component.cpp)
endif()
add_dependencies(bench_factory factory_probe)
target_compile_definitions(bench_factory PRIVATE ZELK_PROBE_LIBRARY="$<TARGET_FILE:factory_probe>")
target_link_libraries(bench_factory PRIVATE ${CMAKE_DL_LIBS})
