// Where the links of the service lead: whether a link goes to one of the
// service's own hosts (the only ones that may see the account's credentials),
// the URL templates that carry credentials in their user information, and
// the local place of a link's file.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "foundation/httpclient/url.h"
#include "support/result.h"

namespace quorvex::artifactsmanager {

// True when the URL's scheme, host and port (the scheme's default when none
// is written) are those of an entry of a service table for `env`.
bool IsServiceHost(std::string_view url, std::string_view env);

// A URL template of the endpoint tables without the "%s:%s@" user
// information that would carry the user name and access key; the
// credentials travel as basic authentication instead.
std::string WithoutUserInfo(std::string_view urlTemplate);

// The template's first "%s" filled with the ID, escaped as one path segment.
std::string FillTemplateID(std::string urlTemplate, const std::string& id);

// The link's URL path, percent-decoded, without its first `skip` segments
// ("/a/b/c/d" with 2 gives "c/d"), named through fileutils::NameFromService
// (control characters replaced, a name this system would not keep refused).
// Fails when the link does not parse, an escape is malformed or the path has
// no segment after those skipped.
support::Result<std::string> PathAfterSegments(std::string_view link, int skip);

// The last element of the URL's path, percent-decoded and named as
// PathAfterSegments names it.
support::Result<std::string> LastPathElement(const httpclient::URL& url);

// The extension of a path's last element: from its last "." on, or empty.
std::string Extension(std::string_view path);

// `rel` with `ext` cut once from its end, then "-", the suffix and `ext`.
std::string WithSuffix(std::string_view rel, std::string_view ext, std::string_view suffix);

// Destinations of a run of downloads, decided one after the other before any
// of them starts, so that the "is it there yet" rule sees what a run of one
// download at a time would: a path counts as taken when it exists on disk or
// an earlier decision chose it.
class Destinations {
 public:
  bool Taken(const std::string& path) const;
  void Take(const std::string& path) { chosen_.insert(path); }

 private:
  std::set<std::string> chosen_;
};

}  // namespace quorvex::artifactsmanager
