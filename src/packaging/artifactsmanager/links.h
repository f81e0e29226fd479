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

// The local names of one download (the links of a job's tasks, its zips, the
// files of its container copy, its reports), given one after the other in
// the order the service lists the files, before any of them is fetched: no
// file of the download replaces another, and which file gets which name
// depends on that order alone, never on how the transfers overlap. Names are
// "/"-separated paths relative to the download's folder ("." and empty
// elements dropped), told apart as the file system tells them apart
// (platform::FileNameKey).
class LocalNames {
 public:
  enum class Kind { File, Folder };
  // `rel` when no file of the download has it and none lies below it; else
  // the first "<base>_<k><ext>" (k = 1, 2, ...; ext from the last "." of the
  // last element, as the flattening names clashing files) that is free in
  // the same sense, named again through fileutils::NameFromService (it may
  // have grown too long). A Folder is given as a file is, and then holds
  // files of its own. A name whose folder is a file of the download has no
  // place and is refused.
  support::Result<std::string> Give(std::string_view rel, Kind kind = Kind::File);
  // True when a file or folder of the download has `rel`, or a file of it
  // lies below `rel`.
  bool Given(std::string_view rel) const;

  struct Placed {
    std::string name;  // the name given
    std::string path;  // its path in the folder
  };
  // Gives `rel` as Give does once it is known to have a place inside
  // `folder` (fileutils::ResolveInside): a name with none is refused before
  // anything is given.
  support::Result<Placed> Place(const std::string& folder, std::string_view rel, Kind kind = Kind::File);

 private:
  std::set<std::string> files_;    // keys of the files given
  std::set<std::string> folders_;  // keys of the folders given, and of every folder a given name lies in
};

// True when something is at `path` (a link counts, not followed).
bool ExistsAt(const std::string& path);

}  // namespace quorvex::artifactsmanager
