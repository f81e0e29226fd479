// `.env` and job-secret files: any content gives entries and named problems.
#include "fuzz_input.h"
#include "support/dotenv.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  auto lines = support::ParseDotenvLines(text);
  auto strict = support::ParseDotenv(text);
  // The strict reading accepts exactly the files the lenient one finds no
  // fault in, with the same entries.
  fuzz::Check(strict.ok() == lines.problems.empty(), "strict and lenient readings agree");
  if (strict.ok()) fuzz::Check(strict->size() == lines.entries.size(), "both readings find the same entries");
  return 0;
}
