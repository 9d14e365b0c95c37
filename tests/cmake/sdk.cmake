# The SDK end to end: this build installed into a temporary prefix, both examples built
# against that prefix alone, the example host run, and (when the simulator is part of
# the build) the installed zelk-sim run from elsewhere.
if(CMAKE_CROSSCOMPILING) # it builds and runs the examples with the build machine's tools
  return()
endif()
add_test(NAME sdk.install_and_examples
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/sdk_install_test.sh
    ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${CMAKE_COMMAND}
    ${ZELK_SANITIZE} $<TARGET_EXISTS:zelk-sim>)
set_tests_properties(sdk.install_and_examples PROPERTIES LABELS sdk TIMEOUT 600)
