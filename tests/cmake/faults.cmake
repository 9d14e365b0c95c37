# The fault tests reuse the factory tests' broken component libraries.
if(TARGET test_faults)
  add_dependencies(test_faults factory_no_delete factory_no_create factory_null_create
    factory_throwing_create)
  target_compile_definitions(test_faults PRIVATE
    ZELK_NULL_CREATE_LIBRARY="$<TARGET_FILE:factory_null_create>"
    ZELK_THROWING_CREATE_LIBRARY="$<TARGET_FILE:factory_throwing_create>"
    ZELK_NO_DELETE_LIBRARY="$<TARGET_FILE:factory_no_delete>"
    ZELK_NO_CREATE_LIBRARY="$<TARGET_FILE:factory_no_create>")
  target_link_libraries(test_faults PRIVATE ${CMAKE_DL_LIBS})
endif()
