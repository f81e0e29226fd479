#include "foundation/httpclient/url.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "support/encoding.h"
#include "support/format.h"
#include "support/strings.h"

namespace quorvex::httpclient {

using support::ToLower;
namespace {

bool IsHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool HasControlOrSpace(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// Percent-decoding of a URL component; `plusIsSpace` for query components.
support::Result<std::string> Unescape(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        std::string_view bad = s.substr(i, std::min<size_t>(3, s.size() - i));
        return support::New(support::Sprintf("invalid URL escape %q", std::string(bad)));
      }
      out.push_back(static_cast<char>(support::HexDigitValue(s[i + 1]) * 16 + support::HexDigitValue(s[i + 2])));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool ValidScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// The URL in the text is redacted: a URL that does not parse may still carry
// a password or a signature.
support::error ParseError(std::string_view raw, std::string_view why) {
  return support::New(support::Sprintf("parse %q: %s", RedactURL(raw), std::string(why)));
}

// Escapes user information for writing back (RFC 3986 unreserved and sub-delims stay).
std::string EscapeUserInfo(std::string_view s) {
  static constexpr std::string_view keep = "-_.~!$&'()*+,;=";
  std::string out;
  for (char c : s) {
    if (std::isalnum(static_cast<unsigned char>(c)) || keep.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      out += support::Sprintf("%%%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

}  // namespace

std::string URL::HostPort() const {
  return port.empty() ? host : host + ":" + port;
}

std::string URL::Hostname() const {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::string URL::EffectivePort() const {
  if (!port.empty()) return port;
  return scheme == "https" ? "443" : "80";
}

std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!scheme.empty() || !host.empty() || hasUser) {
    out += "//";
    if (hasUser) {
      out += EscapeUserInfo(user);
      if (hasPassword) out += ":" + EscapeUserInfo(password);
      out += "@";
    }
    out += HostPort();
  }
  if (!path.empty() && path.front() != '/' && !out.empty()) out += "/";
  out += path;
  if (!rawQuery.empty()) out += "?" + rawQuery;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

support::Result<URL> ParseURL(std::string_view raw) {
  if (HasControlOrSpace(raw)) return ParseError(raw, "net/url: invalid control character in URL");
  URL u;
  std::string_view rest = raw;

  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  // A scheme is the text before the first ":" when no "/" comes earlier.
  if (auto colon = rest.find(':'); colon != std::string_view::npos) {
    auto slash = rest.find('/');
    if (slash == std::string_view::npos || colon < slash) {
      std::string_view scheme = rest.substr(0, colon);
      if (scheme.empty()) return ParseError(raw, "missing protocol scheme");
      if (!ValidScheme(scheme)) return ParseError(raw, "first path segment in URL cannot contain colon");
      u.scheme = ToLower(scheme);
      rest = rest.substr(colon + 1);
    }
  }

  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    auto end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);

    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view info = authority.substr(0, at);
      authority = authority.substr(at + 1);
      u.hasUser = true;
      std::string_view userPart = info;
      if (auto colon = info.find(':'); colon != std::string_view::npos) {
        userPart = info.substr(0, colon);
        auto pass = Unescape(info.substr(colon + 1), false);
        if (!pass.ok()) return ParseError(raw, pass.err().Error());
        u.password = *pass;
        u.hasPassword = true;
      }
      auto user = Unescape(userPart, false);
      if (!user.ok()) return ParseError(raw, user.err().Error());
      u.user = *user;
    }

    std::string_view hostPart = authority;
    std::string_view portPart;
    bool hasPort = false;
    if (authority.starts_with("[")) {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return ParseError(raw, "missing ']' in host");
      hostPart = authority.substr(0, close + 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return ParseError(raw, "invalid port after host");
        portPart = after.substr(1);
        hasPort = true;
      }
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
      hostPart = authority.substr(0, colon);
      portPart = authority.substr(colon + 1);
      hasPort = true;
    }
    if (hasPort && !std::all_of(portPart.begin(), portPart.end(),
                                [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
      return ParseError(raw, support::Sprintf("invalid port %q after host", ":" + std::string(portPart)));
    }
    if (hostPart.find(' ') != std::string_view::npos) return ParseError(raw, "invalid character \" \" in host name");
    if (hostPart.find('%') != std::string_view::npos) {
      auto decoded = Unescape(hostPart, false);
      if (!decoded.ok()) return ParseError(raw, decoded.err().Error());
    }
    u.host = ToLower(hostPart);
    u.port = std::string(portPart);
  }

  // The path stays encoded, but its escapes must be well formed.
  auto decodedPath = Unescape(rest, false);
  if (!decodedPath.ok()) return ParseError(raw, decodedPath.err().Error());
  u.path = std::string(rest);
  return u;
}

std::string QueryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      support::AppendHexByte(out, u, support::HexCase::Upper);
    }
  }
  return out;
}

std::string PathSegment(std::string_view s) {
  auto escape = [](std::string& out, unsigned char u) {
    out.push_back('%');
    support::AppendHexByte(out, u, support::HexCase::Upper);
  };
  std::string out;
  out.reserve(s.size());
  // "." and ".." are removed or climb a level when a URL is resolved.
  if (s == "." || s == "..") {
    for (char c : s) escape(out, static_cast<unsigned char>(c));
    return out;
  }
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(c);
    } else {
      escape(out, u);
    }
  }
  return out;
}

support::Result<std::string> QueryUnescape(std::string_view s) {
  return Unescape(s, true);
}

Values ParseQuery(std::string_view rawQuery) {
  Values values;
  while (!rawQuery.empty()) {
    auto amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::string_view key = pair;
    std::string_view value;
    if (auto eq = pair.find('='); eq != std::string_view::npos) {
      key = pair.substr(0, eq);
      value = pair.substr(eq + 1);
    }
    auto k = QueryUnescape(key);
    auto v = QueryUnescape(value);
    if (!k.ok() || !v.ok()) continue;
    values[*k].push_back(*v);
  }
  return values;
}

std::string EncodeQuery(const Values& values) {
  std::string out;
  for (const auto& [key, list] : values) {  // std::map: keys ascending
    std::string k = QueryEscape(key);
    for (const auto& v : list) {
      if (!out.empty()) out.push_back('&');
      out += k + "=" + QueryEscape(v);
    }
  }
  return out;
}

std::string RedactURL(std::string_view raw) {
  std::string out(raw);

  // Password of the user information: between "://" and the authority's end.
  if (auto schemeEnd = out.find("://"); schemeEnd != std::string::npos) {
    size_t authStart = schemeEnd + 3;
    size_t authEnd = out.find_first_of("/?#", authStart);
    if (authEnd == std::string::npos) authEnd = out.size();
    size_t at = out.rfind('@', authEnd);
    if (at != std::string::npos && at >= authStart) {
      size_t colon = out.find(':', authStart);
      if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "xxxxx");
    }
  }

  // Signature-like query values.
  size_t q = out.find('?');
  if (q == std::string::npos) return out;
  size_t end = out.find('#', q);
  if (end == std::string::npos) end = out.size();
  static constexpr std::array<std::string_view, 7> secretKeys = {"sig",
                                                                 "signature",
                                                                 "x-amz-signature",
                                                                 "x-amz-credential",
                                                                 "x-amz-security-token",
                                                                 "x-goog-signature",
                                                                 "x-goog-credential"};
  std::string query = out.substr(q + 1, end - q - 1);
  std::string rewritten;
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    std::string pair = query.substr(pos, amp - pos);
    size_t eq = pair.find('=');
    if (eq != std::string::npos) {
      auto key = QueryUnescape(pair.substr(0, eq));
      std::string lowered = ToLower(key.ok() ? *key : pair.substr(0, eq));
      if (std::find(secretKeys.begin(), secretKeys.end(), lowered) != secretKeys.end()) {
        pair = pair.substr(0, eq + 1) + "REDACTED";
      }
    }
    if (pos > 0) rewritten.push_back('&');
    rewritten += pair;
    pos = amp + 1;
  }
  out.replace(q + 1, end - q - 1, rewritten);
  return out;
}

}  // namespace quorvex::httpclient
