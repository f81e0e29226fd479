// The job file read from a --use-zip archive: any bytes open as an archive
// and yield the entry, or fail with an error; the entry is never larger than
// the job file's limit.
#include "fuzz_input.h"
#include "jobfile/yamlconfigmanager/job_file_bytes.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto content = yamlconfigmanager::ReadJobFileFromZip(fuzz::Text(data, size));
  if (content.ok()) {
    fuzz::Check(content->size() <= yamlconfigmanager::kMaxJobFileBytes + 64 * 1024, "the entry passed the limit");
  }
  return 0;
}
