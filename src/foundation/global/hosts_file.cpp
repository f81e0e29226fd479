// The hosts file: a deployment's own host for each endpoint table, read at
// start from the file named in QVX_HOSTS_FILE.
#include <mutex>

#include <nlohmann/json.hpp>

#include "foundation/global/endpoint_store.h"
#include "foundation/global/global.h"
#include "platform/read_file.h"
#include "platform/system.h"
#include "support/format.h"
#include "support/input_limits.h"
#include "support/json_node.h"

namespace quorvex::global {

namespace {

using detail::SharedText;
using detail::Tables;

using HostsByTable = std::map<std::string, SharedText, std::less<>>;
using HostsFile = std::map<std::string, HostsByTable, std::less<>>;

bool IsKnownURLTable(std::string_view name) {
  if (name == TUNNEL_ENV) return false;
  for (const auto& n : ServiceTableNames()) {
    if (n == name) return true;
  }
  for (const auto& n : DownloadTableNames()) {
    if (n == name) return true;
  }
  return false;
}

// A host value: a scheme, "://" and a host, optionally with a path prefix. A
// trailing slash is dropped so that the fixed path joins without doubling it.
support::Result<std::string> HostValue(const std::string& path, const std::string& env, const std::string& table,
                                       const nlohmann::ordered_json& value) {
  if (!value.is_string()) {
    return support::Errorf("hosts file %s: %s.%s must be a text", path, env, table);
  }
  std::string host = value.get<std::string>();
  const auto scheme = host.find("://");
  if (scheme == std::string::npos || scheme == 0 || scheme + 3 >= host.size()) {
    return support::Errorf("hosts file %s: %s.%s is not a URL with a scheme and a host", path, env, table);
  }
  while (host.size() > scheme + 4 && host.back() == '/') host.pop_back();
  return host;
}

support::Result<HostsFile> ReadHostsFile(const std::string& path) {
  // Only a regular file of bounded size; the parse error names line and
  // column, never the file's text. The user's own file: ill-formed text is
  // refused, not repaired.
  auto text = platform::ReadRegularFile(path, support::kMaxStartupFileBytes);
  if (!text.ok()) {
    const auto* failure = support::As<platform::ReadFileError>(text.err());
    return support::Errorf("cannot read hosts file %s: %s", path, failure ? failure->reason : text.err().Error());
  }
  auto parsed = support::ParseJsonNode(*text, support::IllFormedText::kRefuse);
  if (!parsed.ok()) return support::Errorf("cannot parse hosts file %s: %v", path, parsed.err());
  const nlohmann::ordered_json& doc = *parsed;
  if (!doc.is_object()) return support::Errorf("hosts file %s: the top level must be an object of environments", path);

  HostsFile out;
  for (const auto& [env, tables] : doc.items()) {
    if (!tables.is_object()) return support::Errorf("hosts file %s: %s must be an object of tables", path, env);
    HostsByTable& byTable = out[env];
    for (const auto& [table, value] : tables.items()) {
      if (table != "*" && !IsKnownURLTable(table)) {
        return support::Errorf("hosts file %s: %s names no URL table: %q", path, env, table);
      }
      QVX_TRY_ASSIGN(byTable[table], HostValue(path, env, table, value));
    }
  }
  return out;
}

// The host the file gives a table in one environment, if any.
const SharedText* HostFor(const HostsByTable& byTable, std::string_view table) {
  if (auto it = byTable.find(table); it != byTable.end()) return &it->second;
  if (auto it = byTable.find("*"); it != byTable.end()) return &it->second;
  return nullptr;
}

void ApplyHosts(Tables& t, const HostsFile& file) {
  for (const auto& [env, byTable] : file) {
    for (auto& [name, envs] : t.service) {
      auto entry = envs.find(env);
      if (entry == envs.end() || entry->second.literal) continue;
      if (const SharedText* host = HostFor(byTable, name)) entry->second.host = *host;
    }
    for (auto& [name, envs] : t.downloads) {
      auto keys = envs.find(env);
      if (keys == envs.end()) continue;
      if (const SharedText* host = HostFor(byTable, name)) {
        for (auto& [key, entry] : keys->second) entry.host = *host;
      }
    }
    // The dev-name rewrite fills the frontend template; a host given for the
    // dev frontend must survive that rewrite.
    if (env == EnvDev) {
      if (const SharedText* host = HostFor(byTable, FRONTEND_HOST)) t.devFrontendHostTemplate = host->str();
    }
  }
}

}  // namespace

support::error LoadHostsOverrides() {
  const auto path = platform::GetEnv(HostsFileEnv);
  if (!path || path->empty()) return nullptr;
  return LoadHostsOverrides(*path);
}

support::error LoadHostsOverrides(const std::string& path) {
  QVX_TRY_ASSIGN(auto file, ReadHostsFile(path));
  Tables rebuilt = detail::BuiltIn();
  ApplyHosts(rebuilt, file);
  detail::Store& s = detail::TheStore();
  std::unique_lock lock(s.mu);
  s.tables = std::move(rebuilt);
  return nullptr;
}

}  // namespace quorvex::global
