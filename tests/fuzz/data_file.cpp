// Data files named by the job file: any text decodes into entries or fails
// with an error, and the entries written out read back to the same text.
#include "fuzz_input.h"
#include "jobfile/filevalidator/data_file.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto entries = filevalidator::ParseDataEntries(fuzz::Text(data, size));
  if (!entries.ok()) return 0;
  const std::string written = filevalidator::EncodeDataEntries(*entries);
  auto again = filevalidator::ParseDataEntries(written);
  fuzz::Check(again.ok(), "written entries read back", written);
  fuzz::Check(filevalidator::EncodeDataEntries(*again) == written, "written entries are written the same again",
              written);
  return 0;
}
