# The module's own taxonomy loads during static initialisation from zelk/Entity.xml in
# the working directory, so these cases run a separate program in directories of their
# own rather than the tests build directory.
set(ZELK_TAXONOMY_FIXTURES ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/taxonomy)
set(ZELK_TAXONOMY_STATIC ${CMAKE_CURRENT_SOURCE_DIR}/taxonomy_static/static_load.cpp)

add_executable(test_taxonomy_static ${ZELK_TAXONOMY_STATIC})
zelk_link_framework(test_taxonomy_static)

# The same program with the allocation of the file's buffer (its size plus one byte)
# failing while the module loads.
file(SIZE ${ZELK_TAXONOMY_FIXTURES}/static_loaded/zelk/Entity.xml ZELK_TAXONOMY_STATIC_SIZE)
math(EXPR ZELK_TAXONOMY_STATIC_BUFFER "${ZELK_TAXONOMY_STATIC_SIZE} + 1")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${ZELK_TAXONOMY_FIXTURES}/static_loaded/zelk/Entity.xml)
add_executable(test_taxonomy_static_oom ${ZELK_TAXONOMY_STATIC})
zelk_link_framework(test_taxonomy_static_oom)
target_compile_definitions(test_taxonomy_static_oom PRIVATE
  ZELK_FAIL_ALLOCATION_OF=${ZELK_TAXONOMY_STATIC_BUFFER})

add_test(NAME taxonomy.static.loaded COMMAND test_taxonomy_static loaded
  WORKING_DIRECTORY ${ZELK_TAXONOMY_FIXTURES}/static_loaded)
add_test(NAME taxonomy.static.missing COMMAND test_taxonomy_static missing
  WORKING_DIRECTORY ${ZELK_TAXONOMY_FIXTURES})
add_test(NAME taxonomy.static.malformed COMMAND test_taxonomy_static malformed
  WORKING_DIRECTORY ${ZELK_TAXONOMY_FIXTURES}/static_malformed)
add_test(NAME taxonomy.static.out_of_memory COMMAND test_taxonomy_static_oom out-of-memory
  WORKING_DIRECTORY ${ZELK_TAXONOMY_FIXTURES}/static_loaded)
# The line written during static initialisation comes before the program's own verdict.
set_tests_properties(taxonomy.static.malformed PROPERTIES PASS_REGULAR_EXPRESSION
  "Parsing error mismatched tag occured in zelk/Entity.xml at line 4\n.*: 1 passed, 0 failed")
set_tests_properties(taxonomy.static.out_of_memory PROPERTIES PASS_REGULAR_EXPRESSION
  "Warning: The entity taxonomy zelk/Entity.xml could not be loaded.\n.*: 1 passed, 0 failed")
set_tests_properties(taxonomy.static.loaded taxonomy.static.missing taxonomy.static.malformed
  taxonomy.static.out_of_memory PROPERTIES LABELS taxonomy)
