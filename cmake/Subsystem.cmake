# One static library per subsystem, built from every source below src/<name>/,
# and one GoogleTest binary per subsystem from tests/unit/<name>/.
#
# QVX_SOURCE_EXCLUDE and QVX_TEST_ONLY (regular expressions on file paths) let a
# developer build a slice of the tree while other packages are mid-change.
set(QVX_SOURCE_EXCLUDE "" CACHE STRING "Regex of source files to leave out of the libraries")
set(QVX_TEST_ONLY "" CACHE STRING "Regex: keep only the unit-test files that match")

# qvx_subsystem(<name> DEPS ...): the library quorvex_<name> from every source
# below src/<name>/.
function(qvx_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${name}/*.cpp")
  if(QVX_SOURCE_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${QVX_SOURCE_EXCLUDE}")
  endif()
  set(target quorvex_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# The test binary of a subsystem links its library.
function(qvx_subsystem_tests)
  include(GoogleTest)
  # Helpers every test binary may use (loopback HTTP server, scoped
  # environment variables), built once.
  file(GLOB common CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/unit/common/*.cpp")
  add_library(qvx_test_common STATIC ${common})
  target_include_directories(qvx_test_common PUBLIC "${PROJECT_SOURCE_DIR}/tests/unit")
  target_link_libraries(qvx_test_common PUBLIC quorvex_platform PkgConfig::QVX_PKG)
  foreach(name IN LISTS ARGN)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/unit/${name}/*.cpp")
    if(QVX_TEST_ONLY)
      list(FILTER tests INCLUDE REGEX "${QVX_TEST_ONLY}")
    endif()
    if(NOT tests)
      continue()
    endif()
    set(target test_${name})
    add_executable(${target} ${tests})
    target_link_libraries(${target} PRIVATE quorvex_${name} qvx_test_common GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests/unit")
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <string> <vector> <map>)
    # Tests that start real binaries or servers find them through these.
    target_compile_definitions(${target} PRIVATE
      QVX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QVX_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endforeach()
endfunction()
