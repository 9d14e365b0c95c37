# Component libraries for the factory tests: a well-formed probe, two with a create entry
# that makes nothing (both export exactly the two entry points), and two that lack one
# entry point.  The last two are built without the module function, so that the symbol
# check, which wants both entry points, does not list them.
set(ZELK_FACTORY_COMPONENTS ${CMAKE_CURRENT_SOURCE_DIR}/components)

zelk_add_component_module(factory_probe ${ZELK_FACTORY_COMPONENTS}/probe_component.cpp)
zelk_add_component_module(factory_null_create ${ZELK_FACTORY_COMPONENTS}/failing_entry.cpp)
zelk_add_component_module(factory_throwing_create ${ZELK_FACTORY_COMPONENTS}/failing_entry.cpp)
target_compile_definitions(factory_throwing_create PRIVATE ZELK_ENTRY_THROWS)

function(zelk_add_broken_module target definition map)
  add_library(${target} SHARED ${ZELK_FACTORY_COMPONENTS}/missing_entry.cpp)
  zelk_module_compile_options(${target})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE ${definition})
  set_target_properties(${target} PROPERTIES PREFIX "lib")
  if(NOT WIN32) # a DLL exports its one __declspec(dllexport) entry and nothing else
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${map})
  endif()
endfunction()
zelk_add_broken_module(factory_no_delete ZELK_OMIT_DELETE
  ${ZELK_FACTORY_COMPONENTS}/create_only.map)
zelk_add_broken_module(factory_no_create ZELK_OMIT_CREATE
  ${ZELK_FACTORY_COMPONENTS}/delete_only.map)

set(ZELK_FACTORY_LIBRARIES factory_probe factory_null_create factory_throwing_create
  factory_no_delete factory_no_create)

# A library that stays loaded: default visibility, no version script and, on GCC, the
# GNU unique symbols that the module function's -fno-gnu-unique prevents.  Only GCC's
# shared objects have them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT WIN32)
  add_library(factory_pinned SHARED ${ZELK_FACTORY_COMPONENTS}/pinned_component.cpp)
  set_target_properties(factory_pinned PROPERTIES PREFIX "lib" POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(factory_pinned PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,zelk::framework>")
  list(APPEND ZELK_FACTORY_LIBRARIES factory_pinned)
  set(ZELK_PINNED_DEFINITION ZELK_PINNED_LIBRARY="$<TARGET_FILE:factory_pinned>")
endif()
# A well-built library that a thread's thread_local object holds while the thread lives
# (the C library's hold of a shared object; a DLL has none).
if(NOT WIN32)
  zelk_add_component_module(factory_thread_held ${ZELK_FACTORY_COMPONENTS}/thread_held_component.cpp)
  list(APPEND ZELK_FACTORY_LIBRARIES factory_thread_held)
  list(APPEND ZELK_PINNED_DEFINITION
    ZELK_THREAD_HELD_LIBRARY="$<TARGET_FILE:factory_thread_held>")
endif()

foreach(test test_factory test_factory_unload test_pinned_library)
  if(NOT TARGET ${test})
    continue()
  endif()
  add_dependencies(${test} ${ZELK_FACTORY_LIBRARIES})
  target_compile_definitions(${test} PRIVATE
    ZELK_PROBE_LIBRARY="$<TARGET_FILE:factory_probe>"
    ZELK_NULL_CREATE_LIBRARY="$<TARGET_FILE:factory_null_create>"
    ZELK_THROWING_CREATE_LIBRARY="$<TARGET_FILE:factory_throwing_create>"
    ZELK_NO_DELETE_LIBRARY="$<TARGET_FILE:factory_no_delete>"
    ZELK_NO_CREATE_LIBRARY="$<TARGET_FILE:factory_no_create>"
    ${ZELK_PINNED_DEFINITION})
  target_link_libraries(${test} PRIVATE ${CMAKE_DL_LIBS})
endforeach()
