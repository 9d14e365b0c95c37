# The programs and modules that `cmake --install` puts beside the SDK (the SDK's own
# rules are in framework/CMakeLists.txt).  zelk-sim looks for its modules in ../lib and
# its data in ../share/zelk-sim/data, relative to where the program lies, so those
# places are fixed here rather than taken from GNUInstallDirs.
include(GNUInstallDirs)

if(TARGET zelk-sim)
  install(TARGETS zelk-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/sim/data/
    DESTINATION share/zelk-sim/data COMPONENT sim)
endif()
# zelk-sweep finds zelk-sim beside itself.
if(TARGET zelk-sweep)
  install(TARGETS zelk-sweep RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
endif()
foreach(module quorlbrain zelk_profiler)
  if(TARGET ${module})
    install(TARGETS ${module} LIBRARY DESTINATION lib RUNTIME DESTINATION lib COMPONENT sim)
  endif()
endforeach()

# The guides and the examples, beside the SDK, laid out as in this tree so that their
# links between each other hold: share/doc/zelk/docs and share/doc/zelk/examples.
install(FILES ${PROJECT_SOURCE_DIR}/docs/writing-a-component.md
    ${PROJECT_SOURCE_DIR}/docs/writing-a-host.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT sdk)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT sdk
  PATTERN "build*" EXCLUDE)
