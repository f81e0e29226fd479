#ifdef _WIN32

// windows.h (through the helper header) must come before winhttp.h.
#include "platform/win_util_windows.h"

#include <winhttp.h>

#include <string>
#include <vector>

#include "platform/system_proxy.h"
#include "platform/system_proxy_env.h"
#include "support/glob.h"
#include "support/strings.h"

namespace quorvex::platform {
namespace {

// Frees the strings that the WinHTTP calls hand out.
struct GlobalText {
  LPWSTR p = nullptr;
  ~GlobalText() {
    if (p) ::GlobalFree(p);
  }
};

struct SessionHandle {
  HINTERNET h = nullptr;
  ~SessionHandle() {
    if (h) ::WinHttpCloseHandle(h);
  }
};

// A WinHTTP proxy list: entries separated by ";" or blanks, each either
// "host:port" (every protocol) or "<protocol>=host:port".
std::vector<DetectedProxy> Pick(const std::string& list, std::string_view protocol) {
  std::vector<DetectedProxy> out;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find_first_of("; ", pos);
    std::string entry = list.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? list.size() : end + 1;
    if (entry.empty()) continue;
    size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      if (protocol != "socks") out.push_back({entry, entry});
    } else if (support::ToLower(entry.substr(0, eq)) == protocol) {
      std::string value = entry.substr(eq + 1);
      out.push_back({value, value});
    }
  }
  return out;
}

// The host of `url`, lower case; empty when it has none.
std::string HostOf(std::string_view url) {
  std::wstring wide = detail::Widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts) || !parts.lpszHostName) return "";
  return support::ToLower(detail::Narrow(std::wstring_view(parts.lpszHostName, parts.dwHostNameLength)));
}

// The Internet settings' bypass list: entries separated by ";" or blanks,
// "<local>" for names without a dot, others host patterns with "*".
bool Bypassed(const std::string& list, const std::string& host) {
  if (host.empty()) return false;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find_first_of("; \t", pos);
    std::string entry = support::ToLower(list.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    pos = end == std::string::npos ? list.size() : end + 1;
    if (entry.empty()) continue;
    if (entry == "<local>") {
      if (host.find('.') == std::string::npos) return true;
      continue;
    }
    if (size_t scheme = entry.find("://"); scheme != std::string::npos) entry.erase(0, scheme + 3);
    if (auto matched = support::GlobMatch(entry, host); matched.ok() && *matched) return true;
  }
  return false;
}

// What WinHTTP says: the user's Internet settings, and automatic discovery or
// a configuration script when those settings ask for it.
std::vector<DetectedProxy> WinHttpProxies(std::string_view protocol, std::string_view targetURL) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  GlobalText autoURL, proxy, bypass;
  bool autoDetect = false;
  if (::WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
    autoURL.p = ie.lpszAutoConfigUrl;
    proxy.p = ie.lpszProxy;
    bypass.p = ie.lpszProxyBypass;
    autoDetect = ie.fAutoDetect != FALSE;
  }
  const std::string host = HostOf(targetURL);

  // Automatic discovery or a configuration script decides per URL.
  if (autoDetect || autoURL.p) {
    SessionHandle session{
        ::WinHttpOpen(L"quorvex", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
    if (session.h) {
      WINHTTP_AUTOPROXY_OPTIONS options{};
      if (autoURL.p) {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = autoURL.p;
      } else {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
      }
      options.fAutoLogonIfChallenged = TRUE;
      WINHTTP_PROXY_INFO info{};
      std::wstring url = detail::Widen(targetURL);
      if (::WinHttpGetProxyForUrl(session.h, url.c_str(), &options, &info)) {
        GlobalText p{info.lpszProxy}, b{info.lpszProxyBypass};
        if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && p.p &&
            !(b.p && Bypassed(detail::Narrow(b.p), host))) {
          auto found = Pick(detail::Narrow(p.p), protocol);
          if (!found.empty()) return found;
        }
      }
    }
  }
  if (!proxy.p || (bypass.p && Bypassed(detail::Narrow(bypass.p), host))) return {};
  return Pick(detail::Narrow(proxy.p), protocol);
}

// The proxy variables win where they are set, as they do for the HTTP
// clients; the system settings answer for the protocols they leave open.
class WindowsProxyProvider final : public SystemProxyProvider {
 public:
  explicit WindowsProxyProvider(const Environment& env) : variables_(NewEnvironmentProxyProvider(env)) {}

  std::vector<DetectedProxy> ProxiesFor(std::string_view protocol, std::string_view targetURL) override {
    auto found = variables_->ProxiesFor(protocol, targetURL);
    if (!found.empty()) return found;
    return WinHttpProxies(protocol, targetURL);
  }

 private:
  std::unique_ptr<SystemProxyProvider> variables_;
};

}  // namespace

std::unique_ptr<SystemProxyProvider> NewSystemProxyProvider(const Environment& env) {
  return std::make_unique<WindowsProxyProvider>(env);
}

}  // namespace quorvex::platform

#endif  // _WIN32
