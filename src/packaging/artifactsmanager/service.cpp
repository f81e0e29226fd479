/*
 * Builds the coded errors of the artifact download and decodes the service replies. The three
 * record schemas read the same "status" and "data" keys, with Data holding a list of links, a
 * number or a path. Most error builders keep their cause both as detail text and as the wrapped
 * error. NotSaved sums up the files that were not saved, and its logger overload first records
 * each one.
 */
#include "packaging/artifactsmanager/service.h"

#include "foundation/errs/errs.h"
#include "foundation/lumber/logger.h"
#include "support/format.h"

namespace quorvex::support::schema {

// The key names are the same in all three records; only the type of Data differs.
std::span<const FieldDesc> RecordSchema<artifactsmanager::LinkList>::Fields() {
  using R = artifactsmanager::LinkList;
  static constexpr FieldDesc kFields[] = {JsonField<&R::Status>("status"), JsonField<&R::Data>("data")};
  return kFields;
}
std::span<const FieldDesc> RecordSchema<artifactsmanager::TaskNumberReply>::Fields() {
  using R = artifactsmanager::TaskNumberReply;
  static constexpr FieldDesc kFields[] = {JsonField<&R::Status>("status"), JsonField<&R::Data>("data")};
  return kFields;
}
std::span<const FieldDesc> RecordSchema<artifactsmanager::ContainerPath>::Fields() {
  using R = artifactsmanager::ContainerPath;
  static constexpr FieldDesc kFields[] = {JsonField<&R::Status>("status"), JsonField<&R::Data>("data")};
  return kFields;
}

}  // namespace quorvex::support::schema

namespace quorvex::artifactsmanager {

namespace {
// "Unable to download artifacts from sentinal " followed by what went wrong.
constexpr const char* kNotInTarget =
    "Unable to download artifacts from sentinal Artifacts not downloaded in the target directory";
constexpr const char* kNotDownloaded = "Unable to download artifacts from sentinal Artifacts not downloaded";
}  // namespace

support::error LinkFailure(const support::error& cause) {
  // The cause appears once as text among the details and once as the wrapped error, so Unwrap
  // still reaches it.
  return errs::New("ERR::DWN::ART", kNotInTarget, {"Unable to download artifacts from generated links", cause.Error()},
                   cause);
}

support::error StatusFailure(int status) {
  // The status goes only into the details; there is no cause to wrap.
  return errs::New("ERR::DWN::ART", kNotDownloaded,
                   {support::Sprintf("Status code for failed download artificats: %d", status)});
}

support::error ParseFailure(const support::error& cause) {
  return errs::New("ERR::DAR::PAR", "Unable to parse download artifacts response", {cause.Error()}, cause);
}

support::error PollFailure(const support::error& cause) {
  // Here the cause's text is part of the message itself.
  return errs::New("ERR::ART::POL", "Unable to poll for artifacts " + cause.Error(),
                   {"Unable to parse download artifacts response"}, cause);
}

support::error ZipParseFailure(const support::error& cause) {
  return errs::New("ERR::DAR::PAR", "Unable to parse download artifacts zip response", {cause.Error()}, cause);
}

support::error ZipLinkFailure(const support::error& cause) {
  return errs::New("ERR::DAR::PAR", "Unable to download artifacts zip from the download links", {cause.Error()}, cause);
}

support::error TasksFailure(const std::vector<std::string>& taskIDs) {
  std::string names;
  // The IDs are joined with ", ", so "a" and "b" give "a, b".
  for (const auto& id : taskIDs) names += (names.empty() ? "" : ", ") + id;
  return errs::New("ERR::DWN::ART", kNotInTarget, {"Artifacts of these tasks could not be copied: " + names});
}

support::error NotSaved(const std::vector<Unsaved>& unsaved, size_t total) {
  // A failure that repeats for every file (a full disk) is named for a few.
  constexpr size_t kNamed = 10;
  // With 12 failures out of 40, the text reads "12 of 40 files not saved: " followed by the first
  // 10 and "; and 2 more".
  std::string text = support::Sprintf("%d of %d files not saved: ", unsaved.size(), total);
  for (size_t i = 0; i < unsaved.size() && i < kNamed; ++i) {
    text += support::Sprintf("%s%s (%s)", i == 0 ? "" : "; ", unsaved[i].name, unsaved[i].why.Error());
  }
  if (unsaved.size() > kNamed) text += support::Sprintf("; and %d more", unsaved.size() - kNamed);
  // An empty list wraps no cause.
  return support::Wrap(std::move(text), unsaved.empty() ? nullptr : unsaved.front().why);
}

support::error NotSaved(const std::vector<Unsaved>& unsaved, size_t total, lumber::Logger& logger) {
  // Every file is named in the records, not only the first ten of the summary.
  lumber::RecordsOnly records(logger);
  for (const Unsaved& file : unsaved) records.Errorf("Not saved: %s (%v)", file.name, file.why);
  return NotSaved(unsaved, total);
}

}  // namespace quorvex::artifactsmanager
