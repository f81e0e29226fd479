// Service answers and request bodies: any JSON decodes into the records or
// fails with an error, and every decoded record can be written again.
#include "fuzz_input.h"
#include "jobfile/models/schema.h"
#include "pipeline/core/version.h"

using namespace quorvex;

namespace {

template <class T>
void DecodeAndWrite(std::string_view text) {
  T value{};
  if (!support::FromServiceJson(text, value, fuzz::FixedEnv())) (void)support::ToJson(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  DecodeAndWrite<support::Value>(text);
  DecodeAndWrite<core::Version>(text);
  DecodeAndWrite<models::ZentrailYamlConfig>(text);
  DecodeAndWrite<models::ReceptionResponse>(text);
  DecodeAndWrite<models::ProjectReponse>(text);
  DecodeAndWrite<models::DiscoveryRequest>(text);
  return 0;
}
