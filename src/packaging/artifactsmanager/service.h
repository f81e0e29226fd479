// The service calls of the artifact download: GETs with the account's basic
// authentication through the retrying client, and the records they answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/httpclient/client.h"
#include "support/json_codec.h"
#include "support/result.h"
#include "foundation/lumber/fwd.h"

namespace quorvex::artifactsmanager {

struct LinkList {
  std::string Status;
  std::vector<std::string> Data;
};
struct TaskNumberReply {
  std::string Status;
  int64_t Data = 0;
};
struct ContainerPath {
  std::string Status;
  std::string Data;
};

// The coded errors the download reports.
support::error LinkFailure(const support::error& cause);   // a link that cannot be saved
support::error StatusFailure(int status);                  // the first answered task was refused
support::error ParseFailure(const support::error& cause);  // a link list that is not JSON
support::error PollFailure(const support::error& cause);   // a task number or path that is not JSON
support::error ZipParseFailure(const support::error& cause);
support::error ZipLinkFailure(const support::error& cause);
support::error TasksFailure(const std::vector<std::string>& taskIDs);  // tasks whose container copy failed

// A file of a download that was not saved: its name in the artifacts folder
// (or its link, when it has no place there) and why.
struct Unsaved {
  std::string name;
  support::error why;
};
// How many of the `total` files of a download were not saved and which (the
// first few by name), wrapping the first one's failure.
support::error NotSaved(const std::vector<Unsaved>& unsaved, size_t total);
// NotSaved, with every file not saved named in the log file, one line each
// (the console gets the one line of the failure).
support::error NotSaved(const std::vector<Unsaved>& unsaved, size_t total, lumber::Logger& logger);

}  // namespace quorvex::artifactsmanager

namespace quorvex::support::schema {

template <>
struct RecordSchema<artifactsmanager::LinkList> {
  static std::string_view Name() { return "LinkList"; }
  static std::span<const FieldDesc> Fields();
};
template <>
struct RecordSchema<artifactsmanager::TaskNumberReply> {
  static std::string_view Name() { return "TaskNumberReply"; }
  static std::span<const FieldDesc> Fields();
};
template <>
struct RecordSchema<artifactsmanager::ContainerPath> {
  static std::string_view Name() { return "ContainerPath"; }
  static std::span<const FieldDesc> Fields();
};

}  // namespace quorvex::support::schema
