// The libzip functions the client calls (reading a job archive, the
// differential digest, artifact archives and the Java runner's archive),
// bound on first use: libzip brings a compression and a crypto library of its
// own that no other start needs. Each function has libzip's own signature; a
// library that cannot be loaded makes each call fail as libzip reports
// failure, with the reason in the error texts. Windows links libzip as usual:
// there this file is empty.
#ifndef _WIN32

#include <zip.h>

#include <cstring>
#include <string>

#include "platform/shared_library.h"

namespace {

struct Zip {
  decltype(&::zip_discard) discard = nullptr;
  decltype(&::zip_get_error) get_error = nullptr;
  decltype(&::zip_error_fini) error_fini = nullptr;
  decltype(&::zip_error_init) error_init = nullptr;
  decltype(&::zip_error_init_with_code) error_init_with_code = nullptr;
  decltype(&::zip_error_strerror) error_strerror = nullptr;
  decltype(&::zip_fclose) fclose = nullptr;
  decltype(&::zip_file_get_error) file_get_error = nullptr;
  decltype(&::zip_file_get_external_attributes) file_get_external_attributes = nullptr;
  decltype(&::zip_file_strerror) file_strerror = nullptr;
  decltype(&::zip_fopen_index) fopen_index = nullptr;
  decltype(&::zip_fread) fread = nullptr;
  decltype(&::zip_get_name) get_name = nullptr;
  decltype(&::zip_get_num_entries) get_num_entries = nullptr;
  decltype(&::zip_open) open = nullptr;
  decltype(&::zip_open_from_source) open_from_source = nullptr;
  decltype(&::zip_source_buffer_create) source_buffer_create = nullptr;
  decltype(&::zip_source_free) source_free = nullptr;
  decltype(&::zip_strerror) strerror = nullptr;
  std::string failure;  // why the library is not there
};

const Zip& ZipApi() {
  static const Zip api = [] {
    Zip z;
    auto library = quorvex::platform::OpenSharedLibrary({"libzip.so.4", "libzip.5.dylib", "libzip.so"});
    if (!library.ok()) {
      z.failure = "libzip is needed and " + library.err().Error();
      return z;
    }
    quorvex::platform::SymbolBinder bind(*library);
    bind("zip_discard", z.discard)("zip_get_error", z.get_error)("zip_error_fini", z.error_fini)(
        "zip_error_init", z.error_init)("zip_error_init_with_code", z.error_init_with_code)(
        "zip_error_strerror", z.error_strerror)("zip_fclose", z.fclose)("zip_file_get_error", z.file_get_error)(
        "zip_file_get_external_attributes", z.file_get_external_attributes)("zip_file_strerror", z.file_strerror)(
        "zip_fopen_index", z.fopen_index)("zip_fread", z.fread)("zip_get_name", z.get_name)(
        "zip_get_num_entries", z.get_num_entries)("zip_open", z.open)("zip_open_from_source", z.open_from_source)(
        "zip_source_buffer_create", z.source_buffer_create)("zip_source_free", z.source_free)("zip_strerror",
                                                                                              z.strerror);
    if (!bind.missing().empty()) {
      Zip missing;
      missing.failure =
          "the libzip found lacks " + bind.missing() + ", which the client calls (libzip 1.5 or later is needed)";
      return missing;
    }
    return z;
  }();
  return api;
}

bool ZipLoaded() {
  return ZipApi().failure.empty();
}

}  // namespace

extern "C" {

void zip_discard(zip_t* archive) {
  if (ZipLoaded()) ZipApi().discard(archive);
}

zip_error_t* zip_get_error(zip_t* archive) {
  return ZipApi().get_error(archive);  // an archive exists only when the library does
}

void zip_error_fini(zip_error_t* error) {
  if (ZipLoaded()) ZipApi().error_fini(error);
}

// Without the library the error record is still one the caller can read.
void zip_error_init(zip_error_t* error) {
  if (ZipLoaded()) {
    ZipApi().error_init(error);
  } else {
    std::memset(error, 0, sizeof *error);
  }
}

void zip_error_init_with_code(zip_error_t* error, int code) {
  if (ZipLoaded()) {
    ZipApi().error_init_with_code(error, code);
  } else {
    std::memset(error, 0, sizeof *error);
    error->zip_err = code;
  }
}

const char* zip_error_strerror(zip_error_t* error) {
  return ZipLoaded() ? ZipApi().error_strerror(error) : ZipApi().failure.c_str();
}

int zip_fclose(zip_file_t* file) {
  return ZipApi().fclose(file);
}

zip_error_t* zip_file_get_error(zip_file_t* file) {
  return ZipApi().file_get_error(file);
}

const char* zip_file_strerror(zip_file_t* file) {
  return ZipApi().file_strerror(file);
}

zip_file_t* zip_fopen_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  return ZipApi().fopen_index(archive, index, flags);
}

int zip_file_get_external_attributes(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t* system,
                                     zip_uint32_t* attributes) {
  return ZipApi().file_get_external_attributes(archive, index, flags, system, attributes);
}

zip_int64_t zip_fread(zip_file_t* file, void* buffer, zip_uint64_t size) {
  return ZipApi().fread(file, buffer, size);
}

const char* zip_get_name(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  return ZipApi().get_name(archive, index, flags);
}

zip_int64_t zip_get_num_entries(zip_t* archive, zip_flags_t flags) {
  return ZipApi().get_num_entries(archive, flags);
}

zip_t* zip_open(const char* path, int flags, int* error) {
  if (ZipLoaded()) return ZipApi().open(path, flags, error);
  if (error) *error = ZIP_ER_INTERNAL;
  return nullptr;
}

zip_t* zip_open_from_source(zip_source_t* source, int flags, zip_error_t* error) {
  if (ZipLoaded()) return ZipApi().open_from_source(source, flags, error);
  if (error) zip_error_init_with_code(error, ZIP_ER_INTERNAL);
  return nullptr;
}

zip_source_t* zip_source_buffer_create(const void* data, zip_uint64_t size, int freep, zip_error_t* error) {
  if (ZipLoaded()) return ZipApi().source_buffer_create(data, size, freep, error);
  if (error) zip_error_init_with_code(error, ZIP_ER_INTERNAL);
  return nullptr;
}

void zip_source_free(zip_source_t* source) {
  if (ZipLoaded()) ZipApi().source_free(source);
}

const char* zip_strerror(zip_t* archive) {
  return ZipApi().strerror(archive);
}

}  // extern "C"

#endif  // !_WIN32
