// Every decoder of a service answer: the first byte picks the answer, the
// rest is its body. Any body decodes or fails with an error, and a decoded
// record can be written again.
#include <functional>

#include "foundation/configmanager/configmanager.h"
#include "foundation/featureflags/featureflags.h"
#include "foundation/global/platform_os_versions.h"
#include "fuzz_input.h"
#include "packaging/artifactsmanager/service.h"
#include "packaging/reportmanager/reportmanager.h"
#include "packaging/secretsmanager/secrets_manager.h"
#include "pipeline/core/version.h"
#include "pipeline/events/xkq_message.h"
#include "pipeline/jobmanager/job_detail_response.h"
#include "pipeline/taskstagemanager/task_stage.h"

using namespace quorvex;

namespace {

// A record read with support::FromJson and written again.
template <class T>
void RoundTrip(std::string_view body) {
  T value{};
  if (!support::FromJson(body, value)) (void)support::ToJson(value);
}

// A decoder of the program's own, which must only succeed or fail.
template <class F>
void Decode(F decode, std::string_view body) {
  (void)decode(body);
}

const std::function<void(std::string_view)> kDecoders[] = {
    RoundTrip<jobmanager::JobDetailResponse>,        // the job poll
    RoundTrip<taskstagemanager::StageListResponse>,  // the stage list
    RoundTrip<events::XKQMessageData>,               // an event's contents
    RoundTrip<artifactsmanager::LinkList>,           // artefact links
    RoundTrip<artifactsmanager::TaskNumberReply>,    // a task's number
    RoundTrip<artifactsmanager::ContainerPath>,      // an artefact's container
    RoundTrip<core::Version>,                        // the version range
    [](std::string_view b) {
      std::string status, link;
      (void)reportmanager::DecodeReportReply(b, status, link);
    },
    [](std::string_view b) { Decode(featureflags::DecodeFeatureFlags, b); },
    [](std::string_view b) { Decode(configmanager::DecodeUser, b); },
    [](std::string_view b) { Decode(configmanager::DecodePreferences, b); },
    [](std::string_view b) { Decode(global::DecodePlatformOSVersions, b); },
    [](std::string_view b) { Decode(secretsmanager::DecodeSecretList, b); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t pick = data[0] % std::size(kDecoders);
  kDecoders[pick](fuzz::Text(data + 1, size - 1));
  return 0;
}
