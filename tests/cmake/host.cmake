# The host tests drive a real component library, the host probe, through its life.
zelk_add_component_module(host_probe ${CMAKE_CURRENT_SOURCE_DIR}/components/host_probe.cpp)
target_include_directories(host_probe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/components)
if(TARGET test_host)
  add_dependencies(test_host host_probe factory_no_delete)
  target_include_directories(test_host PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/components)
  target_link_libraries(test_host PRIVATE ${CMAKE_DL_LIBS})
  target_compile_definitions(test_host PRIVATE
    ZELK_HOST_PROBE_LIBRARY="$<TARGET_FILE:host_probe>"
    ZELK_NO_DELETE_LIBRARY="$<TARGET_FILE:factory_no_delete>")
endif()
