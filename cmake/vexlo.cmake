# Shared helpers for the library folders.

# Errors for the project's own code; third-party headers come in as system
# headers (imported targets), so their warnings never stop the build.
option(VEXLO_WERROR "Treat warnings in the project's own code as errors" ON)
set(VEXLO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wno-missing-field-initializers
    -Wrange-loop-construct)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND VEXLO_WARNINGS -Wmaybe-uninitialized)
  # In a unity build each source is included by the batch file, so g++ takes it
  # for a header and flags its own classes that hold types of its anonymous
  # namespace.
  if(VEXLO_UNITY)
    list(APPEND VEXLO_WARNINGS -Wno-subobject-linkage)
  endif()
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12 calls its own deprecated get_temporary_buffer from stable_sort,
  # which clang reports at every caller; g++ keeps this check for our code.
  list(APPEND VEXLO_WARNINGS -Wno-deprecated-declarations)
endif()
# A build whose instrumentation misleads one check turns it off here.
set(VEXLO_WARNINGS_EXTRA "" CACHE STRING "Warning options after the project's own (e.g. -Wno-...)")
list(APPEND VEXLO_WARNINGS ${VEXLO_WARNINGS_EXTRA})
if(VEXLO_WERROR)
  list(APPEND VEXLO_WARNINGS -Werror)
endif()
# A dropped core::Result fails every build, whatever the options above.
list(APPEND VEXLO_WARNINGS -Werror=unused-result)

# vexlo_library(NAME DEPS...): a library from NAME/src/*.cpp with NAME/include as its public face.
function(vexlo_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  string(REPLACE "-" "_" target "${name}")
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                       PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_compile_options(${target} PRIVATE ${VEXLO_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# Which test sources a build compiles: all of them, or only those that start
# threads (the ThreadSanitizer build).
set(VEXLO_TESTS "all" CACHE STRING "Test sources to build: all, or threads (those named THREADED)")
set_property(CACHE VEXLO_TESTS PROPERTY STRINGS all threads)

# vexlo_tests(NAME LABEL DEPS... THREADED FILES...): one GoogleTest binary from
# tests/*_test.cpp, labelled for ctest -L. The tests of the THREADED sources
# (names under tests/) exercise threads of the code under test; they carry the
# label `threads` as well.
function(vexlo_tests name label)
  cmake_parse_arguments(ARG "" "" "DEPS;THREADED" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp")
  list(TRANSFORM ARG_THREADED PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/tests/")
  foreach(file IN LISTS ARG_THREADED)
    if(NOT file IN_LIST srcs)
      message(FATAL_ERROR "${name}: THREADED names ${file}, which is not one of its tests")
    endif()
  endforeach()
  if(VEXLO_TESTS STREQUAL "threads")
    set(srcs ${ARG_THREADED})
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  add_dependencies(vexlo-tests ${name})
  # Test code is mostly set-up and checks: optimising it doubled its build time
  # for no gain; the libraries under test keep their optimisation. At -Og, g++ 12
  # sees uninitialised values inside libstdc++'s own inline code (stop_source), so
  # that one check is left to the optimised libraries. Under the sanitizers the
  # test code is not optimised at all: instrumented at -O1 it took two and a half
  # times as long to build, and -O0 checks it as closely.
  target_compile_options(${name} PRIVATE ${VEXLO_WARNINGS} "$<$<CONFIG:RelWithDebInfo>:-Og;$<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>>"
                         "$<$<CONFIG:Sanitize>:-O0>")
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}/src"
                                            "${PROJECT_SOURCE_DIR}/vexlo-core/tests/support"
                                            "${PROJECT_SOURCE_DIR}/vexlo-index/tests/support")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  include(GoogleTest)
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
  if(ARG_THREADED)
    # Read when ctest starts, after the discovered tests: the suites named in
    # the sources now are the ones labelled.
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_threads.cmake")
    file(CONFIGURE OUTPUT "${script}" CONTENT [[
set(vexlo_label_sources "@ARG_THREADED@")
set(vexlo_label_tests "${@name@_TESTS}")
set(vexlo_label_labels "@label@;threads")
include("@PROJECT_SOURCE_DIR@/cmake/label_tests.cmake")
]] @ONLY)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
  endif()
endfunction()
