# Every module (the brain, each component library, the host) carries a copy of the
# framework of its own: its own factory registry and its own entity taxonomy.  The
# framework is therefore a position-independent static library compiled with hidden
# visibility, linked whole into each module so that the taxonomy loads when the module
# loads, and a component library exports nothing but its two entry points.

set(ZELK_MODULE_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/module_exports.map)

# Options shared by the framework and everything that links it, so that a component
# library unloads after its last delete (the factory checks that it did, and warns when
# it did not): hidden visibility, inline functions included, and -fno-gnu-unique, which
# keeps GCC from giving the static locals of inline functions and templates the GNU
# "unique" binding (standard-library headers make them even under hidden visibility);
# the loader never unloads a library that defines such a symbol.
function(zelk_module_compile_options target)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT WIN32)
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
  # Each function and object in a section of its own, and the link keeps only those that
  # are reached: a module carries the whole framework, of which a component library uses
  # a part, and what it leaves out is neither mapped nor bound to the C++ library when
  # the module loads (the tick profiler's module: a sixth of its code, 97 of its 166
  # imported symbols).
  if(NOT WIN32)
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY" OR
       type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE "LINKER:--gc-sections")
    endif()
  endif()
  # MinGW: the compiler's runtime (libstdc++, libgcc, winpthreads) linked in, so that a
  # module or program needs no DLL beside it but Windows' own.
  if(MINGW)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY" OR
       type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
    endif()
  endif()
endfunction()

# zelk_own_cxx_runtime(<target>): a module or program that carries its own copy of the C++
# library and of the compiler's run-time beneath it (the unwinder), as each of them does on
# Windows (above).  Bound to nothing at load but the C library, a module maps and relocates
# only the part of the C++ library it calls, where the shared one costs each program that
# links it a few hundred thousand symbol lookups before main; a program does it only when
# it links no other C++ shared library (whose calls would bind to the program's copy).
# Without the shared libgcc_s a program's start maps one library fewer and runs no probe
# of the processor's features (its constructor's cpuid, slow in a virtual machine).  The
# copy's emergency exception buffer goes back when the module unloads, and its unwinder is
# made ready for exceptions that another copy raises (framework/extensions/cxx_runtime.cpp).  Off with
# ZELK_OWN_CXX_RUNTIME=OFF, and in the sanitizer build, whose run-time takes over the
# shared library's exception calls; memcheck's build turns it off too, since it replaces
# the shared library's operator new and sees a module's own delete free what it made.
function(zelk_own_cxx_runtime target)
  if(WIN32 OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR ZELK_SANITIZE)
    return()
  endif()
  if(DEFINED ZELK_OWN_CXX_RUNTIME AND NOT ZELK_OWN_CXX_RUNTIME)
    return()
  endif()
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
endfunction()

# zelk_add_component_module(<target> <sources>...)
# A shared library that exports only CreateComponent_Debug and DeleteComponent_Debug and
# links its own copy of the framework.
function(zelk_add_component_module target)
  # Beside this file both in the source tree and in an installed package.
  set(ZELK_MODULE_EXPORTS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/module_exports.map)
  add_library(${target} SHARED ${ARGN})
  zelk_module_compile_options(${target})
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,zelk::framework>")
  zelk_own_cxx_runtime(${target})
  if(WIN32)
    # A DLL exports its __declspec(dllexport) functions and nothing else: the two entry
    # points (zelk/module.h).
    set_target_properties(${target} PROPERTIES PREFIX "lib")
  else()
    target_link_options(${target} PRIVATE
      "LINKER:--version-script=${ZELK_MODULE_EXPORTS}"
      "LINKER:--exclude-libs,ALL"
      "LINKER:--no-undefined")
    set_target_properties(${target} PROPERTIES PREFIX "lib" LINK_DEPENDS ${ZELK_MODULE_EXPORTS})
  endif()
  # The test suite checks the dynamic symbol table of every module listed here.
  set_property(GLOBAL APPEND PROPERTY ZELK_COMPONENT_MODULES ${target})
endfunction()

# zelk_link_framework(<target>): an executable (a host, a test) with its own copy.
function(zelk_link_framework target)
  zelk_module_compile_options(${target})
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,zelk::framework>")
endfunction()
