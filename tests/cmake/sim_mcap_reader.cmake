# The MCAP recording read back by an independent reader: the @mcap/core package of the
# npm registry, installed from tests/mcap's lock file into the build tree (npm ci), and
# run by node.  Linux only (the cross build has no node under wine).
if(NOT TARGET test_sim_mcap_reader)
  return()
endif()
find_program(ZELK_NODE node REQUIRED)
find_program(ZELK_NPM npm REQUIRED)
set(ZELK_MCAP_READER ${CMAKE_CURRENT_BINARY_DIR}/mcap)
set(ZELK_MCAP_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mcap)
add_custom_command(
  OUTPUT ${ZELK_MCAP_READER}/node_modules/@mcap/core/package.json
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZELK_MCAP_READER}
  COMMAND ${CMAKE_COMMAND} -E copy ${ZELK_MCAP_SOURCES}/package.json
          ${ZELK_MCAP_SOURCES}/package-lock.json ${ZELK_MCAP_READER}
  COMMAND ${ZELK_NPM} ci --no-audit --no-fund --loglevel=error --prefix ${ZELK_MCAP_READER}
  COMMAND ${CMAKE_COMMAND} -E touch ${ZELK_MCAP_READER}/node_modules/@mcap/core/package.json
  DEPENDS ${ZELK_MCAP_SOURCES}/package.json ${ZELK_MCAP_SOURCES}/package-lock.json
  COMMENT "Installing the MCAP reader (@mcap/core) for the tests")
add_custom_target(zelk_mcap_reader DEPENDS ${ZELK_MCAP_READER}/node_modules/@mcap/core/package.json)
add_dependencies(test_sim_mcap_reader zelk_mcap_reader)
target_compile_definitions(test_sim_mcap_reader PRIVATE
  ZELK_NODE="${ZELK_NODE}"
  ZELK_MCAP_READ_SCRIPT="${ZELK_MCAP_SOURCES}/read_mcap.js"
  ZELK_MCAP_NODE_MODULES="${ZELK_MCAP_READER}/node_modules")
