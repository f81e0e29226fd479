/*
 * Decides where the service's links lead and what they are called locally. IsServiceHost compares
 * a link's scheme, host and port with every service-table endpoint except the tunnel one.
 * WithoutUserInfo strips the credential placeholder from a template before FillTemplateID puts an
 * ID into it. PathAfterSegments and LastPathElement turn part of a link's path into a UTF-8 name
 * through NameOfLinkPath. LocalNames holds the keys of every file and folder given so far, so each
 * Give depends on all earlier ones.
 */
#include "packaging/artifactsmanager/links.h"

#include <filesystem>
#include <vector>

#include "foundation/fileutils/fileutils.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/url.h"
#include "platform/file_names.h"
#include "support/encoding.h"
#include "support/format.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::artifactsmanager {

namespace {

constexpr std::string_view kUserInfo = "%s:%s@";

}  // namespace

bool IsServiceHost(std::string_view url, std::string_view env) {
  auto link = httpclient::ParseURL(url);
  // A link that does not parse or has no host never counts as a service host.
  if (!link.ok() || link->Hostname().empty()) return false;
  for (const auto& table : global::ServiceTableNames()) {
    if (table == global::TUNNEL_ENV) continue;
    auto entry = global::Endpoint(table, env);
    if (!entry) continue;
    // The placeholder user information is stripped so that the endpoint parses down to its scheme,
    // host and port alone.
    auto host = httpclient::ParseURL(WithoutUserInfo(*entry));
    if (!host.ok()) continue;
    if (host->scheme == link->scheme && support::EqualFold(host->Hostname(), link->Hostname()) &&
        host->EffectivePort() == link->EffectivePort()) {
      return true;
    }
  }
  return false;
}

std::string WithoutUserInfo(std::string_view urlTemplate) {
  std::string out(urlTemplate);
  const size_t scheme = out.find("://");
  if (scheme == std::string::npos) return out;
  const size_t start = scheme + 3;
  if (out.compare(start, kUserInfo.size(), kUserInfo) == 0) out.erase(start, kUserInfo.size());
  return out;
}

std::string FillTemplateID(std::string urlTemplate, const std::string& id) {
  // Only the first "%s" is filled; a template without one comes back unchanged. The escaping keeps
  // a "/" in the ID from adding segments.
  const size_t at = urlTemplate.find("%s");
  if (at != std::string::npos) urlTemplate.replace(at, 2, httpclient::PathSegment(id));
  return urlTemplate;
}

namespace {

// A part of a link's path as a name: percent-decoded, then read as text (a
// byte that is not UTF-8, encoded or not, becomes U+FFFD) before it is
// named, so that every name planned and saved is UTF-8.
support::Result<std::string> NameOfLinkPath(std::string_view encoded) {
  QVX_TRY_ASSIGN(auto decoded, support::PercentDecode(encoded, false));
  return fileutils::NameFromService(support::AsUTF8Text(decoded));
}

}  // namespace

support::Result<std::string> PathAfterSegments(std::string_view link, int skip) {
  QVX_TRY_ASSIGN(auto url, httpclient::ParseURL(link));
  std::string_view path = url.path;
  // The leading "/" is dropped so that segments are counted from the first one.
  if (path.starts_with('/')) path.remove_prefix(1);
  for (int i = 0; i < skip; ++i) {
    const size_t slash = path.find('/');
    // For example, "/a/b" with skip 2 fails here on the second segment, and "/a/b/" with skip 2
    // fails below on the empty rest.
    if (slash == std::string_view::npos) {
      return support::Errorf("the link's path %q has too few segments", std::string(url.path));
    }
    path.remove_prefix(slash + 1);
  }
  if (path.empty()) return support::Errorf("the link's path %q has too few segments", std::string(url.path));
  return NameOfLinkPath(path);
}

support::Result<std::string> LastPathElement(const httpclient::URL& url) {
  // With no "/", the whole path is taken as the element.
  const size_t slash = url.path.rfind('/');
  return NameOfLinkPath(std::string_view(url.path).substr(slash == std::string::npos ? 0 : slash + 1));
}

std::string Extension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The dot is looked for only in the last element, so "dir.v2/file" has no extension.
  const size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(last.substr(dot));
}

std::string WithSuffix(std::string_view rel, std::string_view ext, std::string_view suffix) {
  std::string base(rel);
  // "log.txt" with ".txt" and "2" gives "log-2.txt"; "log" with the same arguments also gives
  // "log-2.txt", because the ext is added even when it was not cut.
  if (!ext.empty() && base.ends_with(ext)) base.erase(base.size() - ext.size());
  return base + "-" + std::string(suffix) + std::string(ext);
}

namespace {

// The elements of a relative name, without "." and empty ones.
std::vector<std::string_view> Elements(std::string_view rel) {
  std::vector<std::string_view> out;
  for (std::string_view element : support::SplitViews(rel, '/')) {
    // "a//./b" gives "a" and "b".
    if (!element.empty() && element != ".") out.push_back(element);
  }
  return out;
}

std::string Joined(const std::vector<std::string_view>& elements, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += elements[i];
  }
  return out;
}

}  // namespace

bool LocalNames::Given(std::string_view rel) const {
  const std::vector<std::string_view> elements = Elements(rel);
  // Only the exact key is looked up; a name with files below it is found because Give puts every
  // ancestor of a given name into folders_.
  const std::string key = platform::FileNameKey(Joined(elements, elements.size()));
  return files_.contains(key) || folders_.contains(key);
}

support::Result<std::string> LocalNames::Give(std::string_view rel, Kind kind) {
  const std::vector<std::string_view> elements = Elements(rel);
  if (elements.empty()) return support::Errorf("the name %q names no file", std::string(rel));
  // Each proper prefix is checked, so once "a" is a file, "a/b" is refused.
  for (size_t i = 1; i < elements.size(); ++i) {
    const std::string folder = Joined(elements, i);
    if (files_.contains(platform::FileNameKey(folder))) {
      return support::Errorf("its folder %s is another file of this download", folder);
    }
  }
  const std::string wanted = Joined(elements, elements.size());
  std::string name = wanted;
  const std::string ext = Extension(wanted);
  const std::string base = wanted.substr(0, wanted.size() - ext.size());
  // When "x.log" is taken, "x_1.log", "x_2.log" and so on are tried. A failure from
  // NameFromService returns before anything is recorded.
  for (int k = 1; Given(name); ++k) {
    QVX_TRY_ASSIGN(name, fileutils::NameFromService(support::Sprintf("%s_%d%s", base, k, ext)));
  }
  (kind == Kind::File ? files_ : folders_).insert(platform::FileNameKey(name));
  // Recording the ancestors makes a later file named like one of them get a suffix instead of
  // colliding with the folder.
  for (size_t i = 1; i < elements.size(); ++i) folders_.insert(platform::FileNameKey(Joined(elements, i)));
  return name;
}

support::Result<LocalNames::Placed> LocalNames::Place(const std::string& folder, std::string_view rel, Kind kind) {
  // `rel` is checked first so that a refused name uses up nothing; the result is dropped and the
  // path is resolved again for the given name, which may differ.
  QVX_TRY(fileutils::ResolveInside(folder, rel));
  QVX_TRY_ASSIGN(std::string name, Give(rel, kind));
  QVX_TRY_ASSIGN(std::string path, fileutils::ResolveInside(folder, name));
  return Placed{std::move(name), std::move(path)};
}

bool ExistsAt(const std::string& path) {
  std::error_code ec;
  // As in the flattening, a link is not followed, so a dangling one counts as present.
  return std::filesystem::exists(std::filesystem::symlink_status(support::Utf8Path(path), ec));
}

}  // namespace quorvex::artifactsmanager
