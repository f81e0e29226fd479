// Request bodies of the local server (`serve`): any body decodes into the
// filter, analyze and discover requests or fails with an error, a decoded
// request can be written again, and a decoded filter text goes through the
// filter parser.
#include "discovery/testdiscoverer/tree.h"
#include "fuzz_input.h"
#include "jobfile/models/schema.h"
#include "tunnel/query/query.h"
#include "tunnel/server/body.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(fuzz::Text(data, size));
  testdiscoverer::TestFilterRequest filter;
  if (!server::DecodeBody(body, filter)) {
    (void)support::ToJson(filter);
    (void)query::Parse(filter.Filter);
  }
  models::ZentrailYamlConfig job;
  if (!server::DecodeBody(body, job)) (void)support::ToJson(job);
  return 0;
}
