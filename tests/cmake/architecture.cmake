# Two component libraries for the architecture tests: an architecture whose own registry
# stays empty, and a child component that only the test program's factory can load.
zelk_add_component_module(arch_inner ${CMAKE_CURRENT_SOURCE_DIR}/components/arch_inner.cpp)
zelk_add_component_module(arch_child ${CMAKE_CURRENT_SOURCE_DIR}/components/arch_child.cpp)
target_include_directories(arch_child PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/components)

add_dependencies(test_architecture_library arch_inner arch_child)
target_include_directories(test_architecture_library PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/components)
target_link_libraries(test_architecture_library PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(test_architecture_library PRIVATE
  ZELK_ARCH_INNER_LIBRARY="$<TARGET_FILE:arch_inner>"
  ZELK_ARCH_CHILD_LIBRARY="$<TARGET_FILE:arch_child>")
