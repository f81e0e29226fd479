# libfyaml as a static library compiled from its source folder (Debian's
# source with our patches, see patches/series). The Linux build adds it to
# the program's build (scripts/libfyaml-source.sh gives the folder); the
# Windows build makes it once with CMakeLists.txt beside this file.
set(QVX_LIBFYAML_RECIPE_DIR "${CMAKE_CURRENT_LIST_DIR}")

function(qvx_libfyaml_library target src)
  file(STRINGS "${src}/.tarball-version" fy_version LIMIT_COUNT 1)
  if(NOT fy_version)
    message(FATAL_ERROR "no .tarball-version in the libfyaml source ${src}")
  endif()
  set(lib "${src}/src/lib")
  add_library(${target} STATIC
    ${lib}/fy-accel.c ${lib}/fy-atom.c ${lib}/fy-composer.c ${lib}/fy-ctype.c ${lib}/fy-diag.c ${lib}/fy-doc.c
    ${lib}/fy-docbuilder.c ${lib}/fy-docstate.c ${lib}/fy-dump.c ${lib}/fy-emit.c ${lib}/fy-event.c
    ${lib}/fy-input.c ${lib}/fy-parse.c ${lib}/fy-path.c ${lib}/fy-token.c ${lib}/fy-types.c ${lib}/fy-utf8.c
    ${lib}/fy-utils.c ${lib}/fy-walk.c ${src}/src/xxhash/xxhash.c)
  target_include_directories(${target} PRIVATE "${lib}" "${src}/src/xxhash")
  target_compile_definitions(${target} PRIVATE _GNU_SOURCE "VERSION=\"${fy_version}\"" NDEBUG)
  set_target_properties(${target} PROPERTIES C_STANDARD 11 C_EXTENSIONS ON OUTPUT_NAME fyaml)
  # Third-party code: its warnings are not ours to mend. Its copy of xxHash
  # gets names of its own (fy-private-names.h).
  target_compile_options(${target} PRIVATE -w "SHELL:-include ${QVX_LIBFYAML_RECIPE_DIR}/fy-private-names.h")
endfunction()
