# Fuzzing with libFuzzer (the `fuzz` preset: Debian's clang and
# libclang-rt-14-dev). With QVX_FUZZ on, every library is built with the
# fuzzer's coverage instrumentation and AddressSanitizer/UBSan, and one
# executable per reader of outside input is added from tests/fuzz/ (one
# source may build several targets, see the table below). `make fuzz` builds and
# runs them over their seed corpora in tests/fuzz/corpus/<target>/.
option(QVX_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

if(QVX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QVX_FUZZ needs clang: use the fuzz preset")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15)
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${PROJECT_SOURCE_DIR}/cmake/fuzz_source_location.h>")
  endif()

  # The targets link the subsystem libraries, which exist only once the
  # top-level file has declared them: add them when it is done.
  function(qvx_fuzz_targets)
    set(dir "${PROJECT_SOURCE_DIR}/tests/fuzz")
    # target name, source, libraries joined by "+" (or sources of a package
    # built into the target alone, where its library holds code that clang 14
    # cannot compile), compile definitions
    set(targets
      "jobfile_yaml|jobfile_yaml.cpp|quorvex_jobfile|"
      "yaml_roundtrip|yaml_roundtrip.cpp|quorvex_jobfile|"
      "json_records|json_records.cpp|quorvex_pipeline|"
      "service_answers|service_answers.cpp|quorvex_packaging|"
      "zip_job_file|zip_job_file.cpp|quorvex_jobfile+PkgConfig::libzip|"
      "settings_json|settings.cpp|quorvex_foundation|QVX_FUZZ_FORMAT=\"json\""
      "settings_toml|settings.cpp|quorvex_foundation|QVX_FUZZ_FORMAT=\"toml\""
      "settings_yaml|settings.cpp|quorvex_foundation|QVX_FUZZ_FORMAT=\"yaml\""
      "settings_properties|settings.cpp|quorvex_foundation|QVX_FUZZ_FORMAT=\"properties\""
      "settings_ini|settings.cpp|quorvex_foundation|QVX_FUZZ_FORMAT=\"ini\""
      "settings_env|settings.cpp|quorvex_foundation|QVX_FUZZ_FORMAT=\"env\""
      "hosts_file|hosts_file.cpp|quorvex_foundation|"
      "dotenv|dotenv.cpp|quorvex_support|"
      "format|format.cpp|quorvex_support|"
      "data_file|data_file.cpp|quorvex_jobfile|"
      "filter_query|filter_query.cpp|quorvex_support+src/tunnel/query/parse.cpp+src/tunnel/query/eval.cpp|"
      "serve_bodies|serve_bodies.cpp|quorvex_jobfile+src/tunnel/server/body.cpp+src/tunnel/server/filter_body.cpp+src/tunnel/server/filter_answer.cpp+src/discovery/testdiscoverer/tree.cpp+src/tunnel/query/parse.cpp+src/tunnel/query/eval.cpp|"
      "api_request|api_request.cpp|quorvex_jobfile+nlohmann_json::nlohmann_json+src/tunnel/apiserver/wire.cpp|"
      "sse_parser|sse_parser.cpp|quorvex_support|"
      "datajson_filter|datajson_filter.cpp|quorvex_support|"
      "jmx_reader|jmx_reader.cpp|quorvex_jobfile+pugixml::pugixml+src/packaging/performance/jmx_reader.cpp|"
      "digest_archive|digest_archive.cpp|quorvex_pipeline+PkgConfig::libzip+src/packaging/archivemanager/digest.cpp|"
      "glob|glob.cpp|quorvex_support|"
      "ignore_rules|ignore_rules.cpp|quorvex_support|"
      "package_json|package_json.cpp|quorvex_support+src/analyzer/nodejs/package_json.cpp+src/analyzer/types/library.cpp|"
      "build_manifests|build_manifests.cpp|quorvex_foundation+pugixml::pugixml+src/analyzer/csharp/nuget_readers.cpp+src/analyzer/java/gradle_lockfile.cpp+src/analyzer/java/gradle_output.cpp+src/analyzer/types/library.cpp|"
      "language_detection|language_detection.cpp|quorvex_support+PkgConfig::re2+src/analyzer/linguist/linguist.cpp+src/analyzer/linguist/heuristic_pattern.cpp+src/analyzer/linguist/linguist_data.cpp|")
    add_custom_target(fuzzers)
    foreach(entry IN LISTS targets)
      string(REPLACE "|" ";" parts "${entry}")
      list(GET parts 0 name)
      list(GET parts 1 source)
      list(GET parts 2 libs)
      string(REPLACE "+" ";" libs "${libs}")
      list(GET parts 3 defs)
      set(sources "${dir}/${source}")
      set(linked "")
      foreach(item IN LISTS libs)
        if(item MATCHES "\\.cpp$")
          list(APPEND sources "${PROJECT_SOURCE_DIR}/${item}")
        else()
          list(APPEND linked ${item})
        endif()
      endforeach()
      add_executable(fuzz_${name} ${sources})
      # A target may hold its reader to what the unit tests hold it to.
      target_include_directories(fuzz_${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/unit")
      target_link_libraries(fuzz_${name} PRIVATE ${linked})
      target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
      if(defs)
        target_compile_definitions(fuzz_${name} PRIVATE ${defs})
      endif()
      add_dependencies(fuzzers fuzz_${name})
    endforeach()
  endfunction()
  cmake_language(DEFER CALL qvx_fuzz_targets)
endif()
