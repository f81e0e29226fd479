#ifdef _WIN32

// windows.h (through the helper header) must come before winhttp.h.
#include "platform/win_util_windows.h"

#include <winhttp.h>

#include <string>
#include <vector>

#include "platform/system_proxy.h"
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

class WinHttpProxyProvider final : public SystemProxyProvider {
 public:
  std::vector<DetectedProxy> ProxiesFor(std::string_view protocol, std::string_view targetURL) override {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    GlobalText autoURL, proxy, bypass;
    bool autoDetect = true;
    if (::WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
      autoURL.p = ie.lpszAutoConfigUrl;
      proxy.p = ie.lpszProxy;
      bypass.p = ie.lpszProxyBypass;
      autoDetect = ie.fAutoDetect != FALSE;
    }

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
          if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && p.p) {
            auto found = Pick(detail::Narrow(p.p), protocol);
            if (!found.empty()) return found;
          }
        }
      }
    }
    if (proxy.p) return Pick(detail::Narrow(proxy.p), protocol);
    return {};
  }
};

}  // namespace

std::unique_ptr<SystemProxyProvider> NewSystemProxyProvider(const Environment&) {
  return std::make_unique<WinHttpProxyProvider>();
}

}  // namespace quorvex::platform

#endif  // _WIN32
