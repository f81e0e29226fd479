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
  # The build's note of the Debian source revisions its libraries were built
  # from (scripts/mingw-libs.sh), beside quorvex.exe.
  if(EXISTS "${QVX_MINGW_PREFIX}/MANIFEST")
    configure_file("${QVX_MINGW_PREFIX}/MANIFEST" "${PROJECT_BINARY_DIR}/libraries.txt" COPYONLY)
  endif()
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

# Wine takes seconds of CPU to start a program, so a process per test case
# would spend most of the run starting programs: each test program runs as a
# few shards instead, each one process (ctest runs them side by side).
set(QVX_TEST_SHARDS 4)
# The slowest shard takes about two minutes under wine on a loaded machine;
# one that runs far longer waits on something that will not come (a wine
# server that has gone), and is better failed in minutes than in half an
# hour.
set(QVX_TEST_SHARD_TIMEOUT 600)

# Unit tests that exercise the POSIX side (shell scripts as child programs,
# signals, permission bits, file descriptors, terminals), call POSIX functions
# themselves or check results against Linux programs (git, unzip, python3)
# are not built here; tests/unit/platform/windows_test.cpp covers the Windows
# side of the platform layer instead. Tests that start the Python fake service
# are built: under wine, scripts/test-windows.sh has a Linux launcher start
# each fake for them (tests/fakeservice/launcher.py).
set(qvx_posix_only_tests
  "tests/unit/platform/(durable_file|file|files|output_file|process|read_file|restart|signals|system)_test\\.cpp$"
  "tests/unit/foundation/(downloads|errs|runner|fileutils_helpers|fileutils_walk|lumber_logger|lumber_rotation|terminal_styling|terminal_widgets)_test\\.cpp$"
  "tests/unit/packaging/(archivemanager|archivemanager_zip_writer)_test\\.cpp$"
  # Repositories made and read with the git program, which wine cannot start,
  # and ignore rules checked against its verdicts.
  "tests/unit/packaging/gitclient_test\\.cpp$"
  "tests/unit/support/ignore_test\\.cpp$"
  # Permission bits and links of the summary and the stage logs; a
  # pseudo-terminal plays the console the trackers draw on.
  "tests/unit/pipeline/(job_summary|stage_tracker|job_tracker)_test\\.cpp$"
  # The Gradle run's private folder and script modes, and the POSIX wrapper
  # started through /bin/sh.
  "tests/unit/analyzer/java_gradle_test\\.cpp$"
  # Proxy variables told apart by the case of their names, which Windows
  # does not do.
  "tests/unit/tunnel/server_test\\.cpp$"
  # Raw POSIX sockets play the slow and oversized peers.
  "tests/unit/tunnel/httpserver_test\\.cpp$"
  # Checks RE2's verdicts against PCRE2, a reference that only the Linux build
  # carries (the program links none of it; RE2 decides alike on both systems).
  "tests/unit/analyzer/heuristic_pattern_test\\.cpp$"
)

list(JOIN qvx_posix_only_tests "|" QVX_TEST_EXCLUDE)
