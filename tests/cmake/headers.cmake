# Every public header compiles on its own: one translation unit per header, built into
# an object library as part of the normal build.
file(GLOB_RECURSE ZELK_PUBLIC_HEADERS CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
  ${PROJECT_SOURCE_DIR}/zelk/*.h)
set(ZELK_HEADER_CHECKS)
foreach(header ${ZELK_PUBLIC_HEADERS})
  string(MAKE_C_IDENTIFIER ${header} stem)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/header_check/${stem}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "#include <${header}>\n")
  list(APPEND ZELK_HEADER_CHECKS ${source})
endforeach()
add_library(zelk_header_check OBJECT ${ZELK_HEADER_CHECKS})
target_link_libraries(zelk_header_check PRIVATE zelk::framework)
zelk_module_compile_options(zelk_header_check)
