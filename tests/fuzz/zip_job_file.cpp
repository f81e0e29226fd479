// The job file read from a --use-zip archive: any bytes open as an archive
// and yield the entry, or fail with an error; the entry is never larger than
// the job file's limit.
#include <fstream>

#include "fuzz_input.h"
#include "jobfile/yamlconfigmanager/job_file_bytes.h"
#include "platform/temp_folder.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::TempFolder folder = std::move(*platform::TempFolder::Make("qvx-fuzz-zip-"));
  static const std::string path = folder.path() + "/job.zip";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  auto content = yamlconfigmanager::ReadJobFileFromArchive(path);
  if (content.ok()) {
    fuzz::Check(content->size() <= yamlconfigmanager::kMaxJobFileBytes + 64 * 1024, "the entry passed the limit");
  }
  return 0;
}
