// Bodies posted to the run-time API: any body decodes into the discovery
// request or fails with an error, and a decoded request can be written again.
#include "fuzz_input.h"
#include "jobfile/models/schema.h"
#include "support/json_codec.h"
#include "tunnel/apiserver/wire.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto request = apiserver::DecodeDiscoveryRequest(fuzz::Text(data, size));
  if (request.ok()) (void)support::ToJson(*request);
  return 0;
}
