# The SDK end to end: this build installed into a temporary prefix, both examples built
# against that prefix alone, the example host run, and (when the simulator is part of
# the build) the installed zelk-sim run from elsewhere.  A cross build builds the
# examples with its own toolchain file and Boost, and runs them in its emulator.
set(ZELK_SDK_CROSS "")
if(CMAKE_CROSSCOMPILING)
  string(REPLACE ";" " " ZELK_SDK_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
  set(ZELK_SDK_CROSS ${CMAKE_TOOLCHAIN_FILE} ${Boost_INCLUDE_DIR} ${ZELK_SDK_EMULATOR})
endif()
add_test(NAME sdk.install_and_examples
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/sdk_install_test.sh
    ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${CMAKE_COMMAND}
    ${ZELK_SANITIZE} $<TARGET_EXISTS:zelk-sim> ${ZELK_SDK_CROSS})
set_tests_properties(sdk.install_and_examples PROPERTIES LABELS sdk TIMEOUT 600)
