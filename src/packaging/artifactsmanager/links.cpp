#include "packaging/artifactsmanager/links.h"

#include <filesystem>

#include "foundation/fileutils/fileutils.h"
#include "foundation/global/global.h"
#include "foundation/httpclient/url.h"
#include "support/encoding.h"
#include "support/format.h"
#include "support/strings.h"

namespace quorvex::artifactsmanager {

namespace {

constexpr std::string_view kUserInfo = "%s:%s@";

}  // namespace

bool IsServiceHost(std::string_view url, std::string_view env) {
  auto link = httpclient::ParseURL(url);
  if (!link.ok() || link->Hostname().empty()) return false;
  for (const auto& table : global::ServiceTableNames()) {
    if (table == global::TUNNEL_ENV) continue;
    auto entry = global::Endpoint(table, env);
    if (!entry) continue;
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
  const size_t at = urlTemplate.find("%s");
  if (at != std::string::npos) urlTemplate.replace(at, 2, httpclient::PathSegment(id));
  return urlTemplate;
}

support::Result<std::string> PathAfterSegments(std::string_view link, int skip) {
  QVX_TRY_ASSIGN(auto url, httpclient::ParseURL(link));
  std::string_view path = url.path;
  if (path.starts_with('/')) path.remove_prefix(1);
  for (int i = 0; i < skip; ++i) {
    const size_t slash = path.find('/');
    if (slash == std::string_view::npos) {
      return support::Errorf("the link's path %q has too few segments", std::string(url.path));
    }
    path.remove_prefix(slash + 1);
  }
  if (path.empty()) return support::Errorf("the link's path %q has too few segments", std::string(url.path));
  QVX_TRY_ASSIGN(auto decoded, support::PercentDecode(path, false));
  return fileutils::NameFromService(decoded);
}

support::Result<std::string> LastPathElement(const httpclient::URL& url) {
  const size_t slash = url.path.rfind('/');
  QVX_TRY_ASSIGN(
      auto decoded,
      support::PercentDecode(std::string_view(url.path).substr(slash == std::string::npos ? 0 : slash + 1), false));
  return fileutils::NameFromService(decoded);
}

std::string Extension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(last.substr(dot));
}

std::string WithSuffix(std::string_view rel, std::string_view ext, std::string_view suffix) {
  std::string base(rel);
  if (!ext.empty() && base.ends_with(ext)) base.erase(base.size() - ext.size());
  return base + "-" + std::string(suffix) + std::string(ext);
}

bool Destinations::Taken(const std::string& path) const {
  if (chosen_.contains(path)) return true;
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace quorvex::artifactsmanager
