# tarvik_library(<target>): a static library from every .cpp under src/ of the
# current folder, public headers under include/. A library with no sources yet
# is an interface library, so the layout can grow one file at a time.
function(tarvik_library target)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    set(${target}_KIND PUBLIC PARENT_SCOPE)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    set(${target}_KIND INTERFACE PARENT_SCOPE)
  endif()
endfunction()

# Every test runs with TMPDIR set to a folder of the CTest run's own, made
# before the first test and removed after the last (tests/scripts/
# test_tmpdir.py), so that what a test leaves, even one killed before it
# could clean up, does not outlive the run, and no test meets what other
# programs keep in the system's temporary folder. Each test's registration
# adds these properties; the end of the run fails when the tests left
# anything there or wrote to the system's temporary folder instead.
set(TARVIK_TEST_TMPDIR ${CMAKE_BINARY_DIR}/test-tmp)
set(TARVIK_TEST_PROPERTIES FIXTURES_REQUIRED tarvik_test_tmpdir ENVIRONMENT_MODIFICATION TMPDIR=set:${TARVIK_TEST_TMPDIR})

# tarvik_test_program(<target>): what every test program's own sources get.
# TARVIK_TEST_FLAGS, after the build's own flags, lets a build that compiles
# once and runs once (scripts/test.sh on CI: -O1) optimise the tests' own code
# less than the code they test, which keeps the build's flags.
set(TARVIK_TEST_FLAGS "" CACHE STRING "extra C++ flags of the test programs' own sources (e.g. -O1)")
function(tarvik_test_program target)
  separate_arguments(flags UNIX_COMMAND "${TARVIK_TEST_FLAGS}")
  target_compile_options(${target} PRIVATE ${flags})
endfunction()

# tarvik_tests(<target> <library>): one GoogleTest program per library, from
# every .cpp under tests/. Tests find the build's tools through TARVIK_BUILD_DIR
# and the shared test helpers under tests/support at the top.
function(tarvik_tests target library)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${library} tarvik_test_support GTest::gtest GTest::gtest_main GTest::gmock)
  tarvik_test_program(${target})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 900 ${TARVIK_TEST_PROPERTIES})
endfunction()
