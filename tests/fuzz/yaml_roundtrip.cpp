// The writer and the reader agree: a model written as YAML reads back as the
// same model (compared through its written form).
#include "fuzz_input.h"
#include "jobfile/models/yaml_schema.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  models::ZentrailYamlConfig cfg;
  if (support::FromYaml(fuzz::Text(data, size), cfg, fuzz::FixedEnv())) return 0;
  const std::string written = support::ToYaml(cfg);
  models::ZentrailYamlConfig again;
  auto err = support::FromYaml(written, again, fuzz::FixedEnv());
  fuzz::Check(!err, "the written YAML reads back", err ? err.Error() + "\n" + written : written);
  const std::string rewritten = support::ToYaml(again);
  fuzz::Check(rewritten == written, "the model read back is the model written", written + "\n---\n" + rewritten);
  return 0;
}
