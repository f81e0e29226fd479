// A job file, whatever it holds, decodes into the model or fails with an
// error; whatever decodes can be written again.
#include "fuzz_input.h"
#include "jobfile/models/yaml_schema.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  models::ZentrailYamlConfig cfg;
  if (!support::FromYaml(text, cfg, fuzz::FixedEnv())) {
    (void)support::ToYaml(cfg);
    (void)support::ToJson(cfg);
  }
  models::YamlPreProcessPayload pre;
  if (!support::FromYaml(text, pre, fuzz::FixedEnv())) (void)pre.AllVarsWithBackwardSupport();
  return 0;
}
