# Settings of the Windows build (cross-compiled with cmake/mingw-toolchain.cmake,
# the `windows` preset). Included from the top-level CMakeLists.txt before the
# libraries are looked up.

# Windows 10 and later: the console's virtual-terminal mode and the process
# attribute list that limits inherited handles.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)

# The cross-built libraries stand where the system's libraries stand on
# Linux: their headers are visible to every file, as /usr/include is there
# (support's headers forward-declare library types for files that do not link
# the library itself).
if(QVX_MINGW_PREFIX)
  include_directories(SYSTEM "${QVX_MINGW_PREFIX}/include")
endif()

# fmt and xxHash have no compiled library here: every file takes them
# header-only, also one whose subsystem does not name them.
add_compile_definitions(FMT_HEADER_ONLY=1 XXH_INLINE_ALL)

# One executable that runs on a bare system: the C++ runtime, libgcc and the
# thread library are linked in, so only Windows' own DLLs are loaded.
add_link_options(-static)

# System libraries of the platform layer (the compiler's `#pragma comment`
# is not read by mingw's linker).
set(QVX_PLATFORM_SYSTEM_LIBS ws2_32 winhttp shell32 advapi32 bcrypt crypt32 secur32)

# Test programs are listed when ctest runs them (under wine), not at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Unit tests that exercise the POSIX side (shell scripts as child programs,
# signals, permission bits, file descriptors, terminals), call POSIX functions
# themselves, start the Python fake service or check results against Linux
# programs (git, unzip, python3) are not built here; tests/unit/platform/windows_test.cpp covers the Windows
# side of the platform layer instead.
set(qvx_posix_only_tests
  "tests/unit/platform/(durable_file|file|files|output_file|process|read_file|restart|signals|system)_test\\.cpp$"
  "tests/unit/foundation/(configmanager|downloads|errs|runner|fileutils_helpers|global_tables|lumber_logger|lumber_rotation|terminal_styling|terminal_widgets|utils_helpers)_test\\.cpp$"
  "tests/unit/jobfile/models_service_accessors_test\\.cpp$"
  "tests/unit/packaging/(archivemanager|archivemanager_zip_writer|storage)_test\\.cpp$"
  "tests/unit/pipeline/(event_stream|job_manager|job_summary|job_tracker|sse_job_tracker|stage_tracker)_test\\.cpp$"
  "tests/unit/packaging/projectmanager_test\\.cpp$"
  "tests/unit/tunnel/(tunnel_startup|tunnelmanager_binary|tunnelmanager_instances)_test\\.cpp$"
  # Loopback servers written with POSIX sockets, and the fake discovery helper
  # as a shell script.
  "tests/unit/tunnel/(probe_servers|tunnelprobe_test|fennickmanager_test)\\.cpp$"
  "tests/unit/support/ignore_test\\.cpp$"
  # Expectations written with "/" separators, permission bits, links or
  # shell-script helpers; to be made portable.
  "tests/unit/jobfile/(filevalidator|yamlconfigmanager_artefacts|yamlconfigmanager_find|yamlconfigmanager_inheritance|yamlconfigmanager_masked_copy)_test\\.cpp$"
  "tests/unit/discovery/(realdevice|testdiscoverer|engine_builders|engine_discovery|maven)_test\\.cpp$"
  "tests/unit/tunnel/tunnelmanager_command_line_test\\.cpp$"
  # Windows paths written into double-quoted YAML (where "\\u" starts an
  # escape), links, local steps written as POSIX shell commands, and fakes
  # that join paths with "/".
  "tests/unit/jobfile/yamlconfigmanager_project_files_test\\.cpp$"
  "tests/unit/pipeline/pipeline_test\\.cpp$"
  # A named pipe (mkfifo) made to check that reading one is refused; the rest of
  # the file is portable and comes back once that case moves to its own file.
  "tests/unit/foundation/config_load_test\\.cpp$"
  # Proxy variables told apart by the case of their names, which Windows
  # does not do.
  "tests/unit/tunnel/server_test\\.cpp$"
  # Raw POSIX sockets play the slow and oversized peers.
  "tests/unit/tunnel/httpserver_test\\.cpp$"
  # A port that another socket holds: cpp-httplib's Windows socket options
  # (SO_REUSEADDR before SO_EXCLUSIVEADDRUSE) let its server take such a
  # port here, so these tests wait for a refusal that never comes.
  "tests/unit/tunnel/apiserver_test\\.cpp$"
)

# Unit tests that start the Python fake service: wine runs Windows programs,
# and the service is a Linux one, so such a test would wait for it until it
# times out. Every test file that includes the fake's helper, directly or
# through a shared test header that does, is left out; a new such file needs
# no entry above.
set(qvx_fake_headers "fake_service\\.h|fake_service_suite\\.h")
file(GLOB qvx_test_headers "${PROJECT_SOURCE_DIR}/tests/unit/*/*.h")
foreach(header IN LISTS qvx_test_headers)
  file(STRINGS "${header}" qvx_hits REGEX "#include \"([a-z_]+/)?(${qvx_fake_headers})\"")
  if(qvx_hits)
    get_filename_component(qvx_name "${header}" NAME)
    string(REPLACE "." "\\." qvx_name "${qvx_name}")
    string(APPEND qvx_fake_headers "|${qvx_name}")
  endif()
endforeach()
file(GLOB_RECURSE qvx_unit_tests "${PROJECT_SOURCE_DIR}/tests/unit/*.cpp")
foreach(test IN LISTS qvx_unit_tests)
  if(test MATCHES "/tests/unit/common/")
    continue()
  endif()
  file(STRINGS "${test}" qvx_hits REGEX "#include \"([a-z_]+/)?(${qvx_fake_headers})\"")
  if(qvx_hits)
    file(RELATIVE_PATH qvx_name "${PROJECT_SOURCE_DIR}" "${test}")
    string(REPLACE "." "\\." qvx_name "${qvx_name}")
    list(APPEND qvx_posix_only_tests "${qvx_name}$")
  endif()
endforeach()

list(JOIN qvx_posix_only_tests "|" QVX_TEST_EXCLUDE)
