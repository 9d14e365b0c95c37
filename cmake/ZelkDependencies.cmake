# expat and GoogleTest: the installed packages, or, where the build is given their
# sources (a cross build has no installed copy for its target), compiled here as static
# libraries under the same target names.
set(ZELK_EXPAT_SOURCE_DIR "" CACHE PATH "Build expat from this source folder instead of finding it")
set(ZELK_GTEST_SOURCE_DIR "" CACHE PATH "Build GoogleTest from this source folder instead of finding it")

# add_subdirectory for code that is not ours: built with its own flags rather than this
# project's warnings, its headers seen as system headers.  Extra arguments go to
# add_subdirectory (EXCLUDE_FROM_ALL).
function(zelk_add_foreign_subdirectory source binary)
  set_property(DIRECTORY PROPERTY COMPILE_OPTIONS "")
  set(BUILD_SHARED_LIBS OFF)
  add_subdirectory(${source} ${binary} ${ARGN} SYSTEM)
endfunction()

# EXPAT::EXPAT
macro(zelk_use_expat)
  if(ZELK_EXPAT_SOURCE_DIR)
    set(EXPAT_SHARED_LIBS OFF)
    set(EXPAT_BUILD_TOOLS OFF)
    set(EXPAT_BUILD_EXAMPLES OFF)
    set(EXPAT_BUILD_TESTS OFF)
    set(EXPAT_BUILD_DOCS OFF)
    set(EXPAT_BUILD_PKGCONFIG OFF)
    # Installed with the SDK, whose framework links it: the installed package then finds
    # it by expat's own CMake package.
    set(EXPAT_ENABLE_INSTALL ON)
    zelk_add_foreign_subdirectory(${ZELK_EXPAT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/expat)
    set_target_properties(expat PROPERTIES POSITION_INDEPENDENT_CODE ON)
    add_library(EXPAT::EXPAT ALIAS expat)
    set(ZELK_EXPAT_DEPENDENCY "expat CONFIG")
  else()
    # The package's static archive where it has one: each module and program carries the
    # parser as it carries the framework (hidden in a module, which exports its two entry
    # points alone), and a run's start maps and binds one shared library fewer.
    # (ZELK_EXPAT_ARCHIVE=NO takes the shared library.)
    if(NOT WIN32)
      find_library(ZELK_EXPAT_ARCHIVE NAMES libexpat.a)
      if(ZELK_EXPAT_ARCHIVE)
        set(EXPAT_LIBRARY ${ZELK_EXPAT_ARCHIVE})
      endif()
    endif()
    find_package(EXPAT REQUIRED)
    set(ZELK_EXPAT_DEPENDENCY "EXPAT")
  endif()
endmacro()

# GTest::gtest, GTest::gtest_main, GTest::gmock
macro(zelk_use_gtest)
  if(ZELK_GTEST_SOURCE_DIR)
    set(INSTALL_GTEST OFF)
    set(BUILD_GMOCK ON)
    zelk_add_foreign_subdirectory(${ZELK_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest
      EXCLUDE_FROM_ALL)
  else()
    find_package(GTest REQUIRED)
  endif()
endmacro()
