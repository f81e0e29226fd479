// Every decoder of a service answer: the first byte picks the answer, the
// rest is its body. Any body decodes or fails with an error, and a decoded
// record can be written again. Read whatever its strings hold, a body gives
// only well-formed texts, and one that needs no repair reads as a user's
// file would.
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
#include "support/json_node.h"
#include "support/strings.h"

using namespace quorvex;

namespace {

// A record read as a service answer and written again.
template <class T>
void RoundTrip(std::string_view body) {
  T value{};
  if (!support::FromServiceJson(body, value)) (void)support::ToJson(value);
}

// A decoder of the program's own, which must only succeed or fail.
template <class F>
void Decode(F decode, std::string_view body) {
  (void)decode(body);
}

bool EveryTextWellFormed(const nlohmann::ordered_json& node) {
  if (node.is_string()) return support::IsValidUTF8(node.get_ref<const std::string&>());
  if (node.is_array()) {
    for (const auto& item : node) {
      if (!EveryTextWellFormed(item)) return false;
    }
  }
  if (node.is_object()) {
    for (auto it = node.begin(); it != node.end(); ++it) {
      if (!support::IsValidUTF8(it.key()) || !EveryTextWellFormed(it.value())) return false;
    }
  }
  return true;
}

// The repair: what the service's reader reads holds only well-formed text,
// and a document the strict reader takes reads the same either way.
void Repaired(std::string_view body) {
  auto read = support::ParseJsonNode(body, support::IllFormedText::kReplace);
  if (read.ok()) fuzz::Check(EveryTextWellFormed(*read), "a text read from an answer is not well-formed", body);
  auto strict = support::ParseJsonNode(body, support::IllFormedText::kRefuse);
  if (!strict.ok()) return;
  fuzz::Check(read.ok() && *read == *strict, "a document that needs no repair reads otherwise", body);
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
    Repaired,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t pick = data[0] % std::size(kDecoders);
  kDecoders[pick](fuzz::Text(data + 1, size - 1));
  return 0;
}
