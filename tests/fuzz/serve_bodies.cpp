// Request bodies of the local server (`serve`): any body decodes into the
// filter, analyze and discover requests or fails with an error, a decoded
// request can be written again, and a decoded filter text goes through the
// filter parser. The filter route's reading of a body as text gives what
// decoding the whole body into its records gives: the same error, or the
// same filtered tree written the same way (a body past one of the route's
// own caps aside).
#include <optional>
#include <string>

#include "common/filter_whole.h"
#include "discovery/testdiscoverer/tree.h"
#include "fuzz_input.h"
#include "jobfile/models/schema.h"
#include "tunnel/query/query.h"
#include "tunnel/server/body.h"
#include "tunnel/server/filter_answer.h"
#include "tunnel/server/filter_body.h"

using namespace quorvex;

namespace {

// The route's reading against the whole body decoded.
void CompareFilterReadings(const std::string& body, testdiscoverer::TestFilterRequest whole, support::error wholeErr) {
  const support::Context stop;
  server::FilterBodyReader reader(body, stop);
  support::error err = reader.ReadHead();
  std::optional<query::QueryTree> tree;
  if (!err) {
    if (!wholeErr) fuzz::Check(reader.Filter() == whole.Filter, "the same filter text", reader.Filter());
    auto parsed = query::Parse(reader.Filter());
    if (parsed.ok()) tree.emplace(std::move(*parsed));
    auto kept = reader.ReadInput(tree ? &*tree : nullptr);
    if (!kept.ok()) {
      err = kept.err();
    } else if (!wholeErr && tree) {
      server::FilterAnswer answer(std::move(*kept), stop);
      std::string written;
      for (bool more = true; more;) {
        auto next = answer.Next(written, 4096);
        fuzz::Check(next.ok(), "a kept tree is written whole");
        more = *next;
      }
      fuzz::Check(written == testing::FilteredWhole(std::move(whole), *tree),
                  "the filtered tree is the one the whole body gives", written);
    }
  }
  if (err && support::As<server::FilterLimitError>(err)) return;
  fuzz::Check(static_cast<bool>(err) == static_cast<bool>(wholeErr), "the body fails where the whole body does",
              err ? err.Error() : wholeErr.Error());
  if (err) fuzz::Check(err.Error() == wholeErr.Error(), "the same error as the whole body's", err.Error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(fuzz::Text(data, size));
  testdiscoverer::TestFilterRequest filter;
  const support::error filterErr = server::DecodeBody(body, filter);
  if (!filterErr) {
    (void)support::ToJson(filter);
    (void)query::Parse(filter.Filter);
  }
  CompareFilterReadings(body, std::move(filter), filterErr);
  models::ZentrailYamlConfig job;
  if (!server::DecodeBody(body, job)) (void)support::ToJson(job);
  return 0;
}
