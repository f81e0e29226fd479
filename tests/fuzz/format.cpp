// The go-style formatter: any template, with values of every kind, formats
// without fault.
#include "fuzz_input.h"
#include "support/format.h"

using namespace quorvex;

// The same template goes through three calls: formatting with all nine values, formatting with
// only the first value (42), and building an error. Results are dropped, so only a crash or a
// sanitizer report fails the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view tmpl = fuzz::Text(data, size);
  // Static, so the list and map are built once for the whole run rather than for each input.
  static const std::vector<std::string> list{"a", "b"};
  static const std::map<std::string, int> map{{"k", 1}};
  // The last value is the largest uint64_t, 2^64 - 1.
  const support::FmtValue values[] = {support::FmtValue(42),
                                      support::FmtValue("text\x01\xff"),
                                      support::FmtValue(-1.5),
                                      support::FmtValue(true),
                                      support::FmtValue(support::New("cause")),
                                      support::FmtValue(list),
                                      support::FmtValue(map),
                                      support::FmtValue(nullptr),
                                      support::FmtValue(uint64_t{18446744073709551615ull})};
  (void)support::SprintfValues(tmpl, values);
  (void)support::SprintfValues(tmpl, std::span<const support::FmtValue>(values, 1));
  (void)support::ErrorfValues(tmpl, values);
  return 0;
}
