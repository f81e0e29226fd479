# One static library per subsystem, built from every source below src/<name>/,
# and one GoogleTest binary per subsystem from tests/unit/<name>/.
#
# QVX_SOURCE_EXCLUDE, QVX_TEST_ONLY and QVX_TEST_EXCLUDE (regular expressions on
# file paths) let a developer build a slice of the tree while other packages
# are mid-change; the Windows build leaves out the POSIX-only tests with them.
set(QVX_SOURCE_EXCLUDE "" CACHE STRING "Regex of source files to leave out of the libraries")
set(QVX_TEST_ONLY "" CACHE STRING "Regex: keep only the unit-test files that match")
set(QVX_TEST_EXCLUDE "" CACHE STRING "Regex: leave out the unit-test files that match")

# The platform layer keeps each system's code in files of its own
# (name_posix.cpp, name_windows.cpp, windows_test.cpp), each wholly inside an
# #ifdef of its system. The other system's files would compile to empty
# objects at the full cost of a compiler start and a precompiled header: they
# are not built at all.
if(WIN32)
  set(qvx_other_system_sources "_posix\\.cpp$")
  set(qvx_other_system_tests "_posix_test\\.cpp$")
else()
  set(qvx_other_system_sources "_windows\\.cpp$")
  set(qvx_other_system_tests "(/|_)windows_test\\.cpp$")
endif()

# Precompiled headers make the build faster. GCC 12 reports some
# -Warray-bounds and -Wstringop-overflow findings inside standard headers that
# come from a precompiled header and that it keeps quiet otherwise: building
# with -DQVX_PCH=OFF tells such a finding from a real one.
option(QVX_PCH "Compile with precompiled headers" ON)

# Headers that most files of every library include, precompiled once for
# support and reused by every library that asks for no more (see PCH below).
# Standard headers only: a compiler cache may hand back a precompiled header
# made before a comment-only edit, and GCC then includes again a #pragma once
# header of ours that the precompiled one already holds.
set(QVX_PCH_COMMON
  <algorithm> <cstdint> <functional> <map> <memory> <optional> <string> <string_view> <utility> <vector>)

# Unity build: the sources of a library or test binary are compiled a few at a
# time as one unit, so the compiler starts and loads the precompiled header
# once per batch rather than once per file. A small batch keeps the rebuild
# after a one-file change small. Names at file scope (anonymous namespaces,
# static functions, `using` declarations) must therefore be unique within a
# package; -DQVX_UNITY=OFF builds file by file.
option(QVX_UNITY "Compile each package's sources in batches (unity build)" ON)
set(QVX_UNITY_BATCH 8 CACHE STRING "Source files per unity batch")

# GCC takes every file but the first of a batch for a header and warns where a
# type of a named namespace holds one of the file's anonymous namespace; in a
# file of its own that is no fault.
if(QVX_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-subobject-linkage)
endif()

function(qvx_unity target)
  if(QVX_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QVX_UNITY_BATCH})
  endif()
endfunction()

# qvx_subsystem(<name> DEPS ... [LIBS ...] [TEST_LIBS ...] [PCH ...]): the
# library quorvex_<name> from every source below src/<name>/.
#   DEPS       our own libraries below it, linked PUBLIC (its headers include theirs)
#   LIBS       third-party libraries its sources use, linked PRIVATE
#   TEST_LIBS  third-party libraries its unit tests use themselves
#   PCH        headers precompiled for it besides QVX_PCH_COMMON; a library that
#              names some builds a precompiled header of its own
function(qvx_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS;TEST_LIBS;PCH" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${name}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "${qvx_other_system_sources}")
  if(QVX_SOURCE_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${QVX_SOURCE_EXCLUDE}")
  endif()
  set(target quorvex_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_LIBS})
    qvx_unity(${target})
    if(QVX_PCH AND (ARG_PCH OR name STREQUAL "support"))
      target_precompile_headers(${target} PRIVATE ${QVX_PCH_COMMON} ${ARG_PCH})
    elseif(QVX_PCH)
      target_precompile_headers(${target} REUSE_FROM quorvex_support)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  set_property(GLOBAL PROPERTY QVX_TEST_LIBS_${name} ${ARG_TEST_LIBS})
endfunction()

# The code under test is the libraries', built as the product is; the tests'
# own files are built for debugging (-Og), which takes the optimiser's time
# off the heaviest files of the build. A debug build keeps its -O0.
set(qvx_test_optimisation $<$<NOT:$<CONFIG:Debug>>:-Og>)

# A test program as QVX_TEST_SHARDS tests, each running its share of the
# program's cases in one process (Google Test's sharding). A shard passes
# only when the program reported its cases passed, so a run that ended before
# it printed anything fails rather than counting as a pass.
function(qvx_sharded_tests target)
  math(EXPR last "${QVX_TEST_SHARDS} - 1")
  foreach(shard RANGE ${last})
    set(test "${target}/shard-${shard}")
    add_test(NAME ${test} COMMAND ${target})
    set_tests_properties(${test} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${QVX_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}"
      PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [0-9]+ test"
      FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]"
      TIMEOUT ${QVX_TEST_SHARD_TIMEOUT})
  endforeach()
endfunction()

# Every unit test has QVX_UNIT_TEST_TIMEOUT seconds, except the few whose work
# takes minutes on a loaded machine: each of those is listed here, as
# "<test program>|<test name>|<seconds>", with a longer time-out of its own.
# None may get a shorter one: a time-out cut to fit a test's usual time fails
# it on the first busy machine.
set(QVX_UNIT_TEST_TIMEOUT 120)
set(QVX_LONG_UNIT_TESTS
    # 70,000 files written, archived and read back by two checkers.
    "test_packaging|ArchiveTest.SeventyThousandFilesMakeAValidZip64Archive|900"
    # 1,100,000 YAML nodes read up to the node limit: minutes under the thread sanitizer.
    "test_support|InputLimits.ADocumentOfTooManyNodesNamesTheNodeLimitAndItsLine|900"
    # A filter over 20,000 suites whose answer is written in pieces: likewise.
    "test_tunnel|FilterRoute.ALargeAnswerIsWrittenInPieces|900")

# The time-outs of `target`'s long tests, set once its tests are discovered
# (a CTest include file run after the discovered tests' own).
function(qvx_long_test_timeouts target)
  set(lines "")
  foreach(entry IN LISTS QVX_LONG_UNIT_TESTS)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 program)
    list(GET parts 1 test)
    list(GET parts 2 seconds)
    if(NOT program STREQUAL target)
      continue()
    endif()
    if(NOT seconds GREATER QVX_UNIT_TEST_TIMEOUT)
      message(FATAL_ERROR "${test}: a long test's time-out (${seconds} s) must exceed every test's "
                          "(${QVX_UNIT_TEST_TIMEOUT} s)")
    endif()
    # Only a test that was discovered (a filtered build may leave it out).
    string(APPEND lines "list(FIND ${target}_TESTS \"${test}\" found)\n"
                        "if(NOT found EQUAL -1)\n"
                        "  set_tests_properties(\"${test}\" PROPERTIES TIMEOUT ${seconds})\n"
                        "endif()\n")
  endforeach()
  if(lines)
    set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}_long_tests.cmake")
    file(WRITE "${file}" "${lines}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
  endif()
endfunction()

# The test binary of a subsystem links its library. All test binaries share
# one precompiled header, built once.
function(qvx_subsystem_tests)
  include(GoogleTest)
  # The YAML conformance suite sits in a cache outside the checkout
  # (scripts/yaml-test-suite.sh, which scripts/install-deps.sh runs).
  execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/yaml-test-suite.sh" --path
                  OUTPUT_VARIABLE QVX_YAML_TEST_SUITE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  # Tests find the fixtures and the build's outputs through SourceDir() and
  # BinaryDir(), and that suite through YamlTestSuiteDir() (common/test_paths.h),
  # compiled into one generated file. The
  # checkout's path is in no test file's command line: a fresh clone then
  # compiles the same commands as any other checkout, and the compiler cache
  # serves it every test file but this one.
  file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/qvx_test_paths.cpp"
       CONTENT [=[// Generated: where this build's tests find the source tree, the build folder and the YAML suite.
#include "common/test_paths.h"

namespace quorvex::testing {

const std::string& SourceDir() {
  static const std::string dir = "@PROJECT_SOURCE_DIR@";
  return dir;
}

const std::string& BinaryDir() {
  static const std::string dir = "@PROJECT_BINARY_DIR@";
  return dir;
}

const std::string& YamlTestSuiteDir() {
  static const std::string dir = "@QVX_YAML_TEST_SUITE_DIR@";
  return dir;
}

}  // namespace quorvex::testing
]=] @ONLY)
  # Helpers every test binary may use (loopback HTTP server, scoped
  # environment variables), built once.
  file(GLOB common CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/unit/common/*.cpp")
  # Linked into each Windows test program by itself (below): nothing calls
  # it, so a library would leave it out.
  set(desktop "${PROJECT_SOURCE_DIR}/tests/unit/common/desktop_windows.cpp")
  list(REMOVE_ITEM common "${desktop}")
  set_source_files_properties("${desktop}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  add_library(qvx_test_common STATIC ${common} "${PROJECT_BINARY_DIR}/qvx_test_paths.cpp")
  set_source_files_properties("${PROJECT_BINARY_DIR}/qvx_test_paths.cpp" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_include_directories(qvx_test_common PUBLIC "${PROJECT_SOURCE_DIR}/tests/unit")
  target_link_libraries(qvx_test_common PUBLIC quorvex_platform PRIVATE PkgConfig::httplib nlohmann_json::nlohmann_json)
  target_compile_options(qvx_test_common PRIVATE ${qvx_test_optimisation})
  qvx_unity(qvx_test_common)
  # The shared precompiled header, made by a target of its own: a compiler
  # accepts it only where the options are those it was made with, and the
  # helpers above carry the HTTP library's definitions.
  file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/qvx_test_pch.cpp"
       CONTENT "// Makes the precompiled header that the unit tests share.\n")
  add_library(qvx_test_pch OBJECT "${PROJECT_BINARY_DIR}/qvx_test_pch.cpp")
  target_link_libraries(qvx_test_pch PRIVATE quorvex_support GTest::gtest GTest::gmock)
  target_compile_options(qvx_test_pch PRIVATE ${qvx_test_optimisation})
  # GoogleMock's matchers are left out: the few files that use them include
  # <gmock/gmock.h> themselves, and every test file reads the precompiled
  # header, whose loading time grows with its size.
  if(QVX_PCH)
    target_precompile_headers(qvx_test_pch PRIVATE <gtest/gtest.h> <chrono> <filesystem> <thread> ${QVX_PCH_COMMON})
  endif()
  foreach(name IN LISTS ARGN)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/unit/${name}/*.cpp")
    list(FILTER tests EXCLUDE REGEX "${qvx_other_system_tests}")
    if(QVX_TEST_ONLY)
      list(FILTER tests INCLUDE REGEX "${QVX_TEST_ONLY}")
    endif()
    if(QVX_TEST_EXCLUDE)
      list(FILTER tests EXCLUDE REGEX "${QVX_TEST_EXCLUDE}")
    endif()
    if(NOT tests)
      continue()
    endif()
    set(target test_${name})
    get_property(libs GLOBAL PROPERTY QVX_TEST_LIBS_${name})
    add_executable(${target} ${tests})
    target_link_libraries(${target} PRIVATE quorvex_${name} qvx_test_common GTest::gmock GTest::gtest_main ${libs})
    target_compile_options(${target} PRIVATE ${qvx_test_optimisation})
    if(WIN32)
      target_sources(${target} PRIVATE "${desktop}")
      target_link_libraries(${target} PRIVATE user32)
    endif()
    qvx_unity(${target})
    if(QVX_PCH)
      target_precompile_headers(${target} REUSE_FROM qvx_test_pch)
    endif()
    if(QVX_TEST_SHARDS)
      qvx_sharded_tests(${target})
    else()
      gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${QVX_UNIT_TEST_TIMEOUT})
      qvx_long_test_timeouts(${target})
    endif()
  endforeach()
endfunction()
