/*
 * Parses URLs into their parts, writes them back, encodes and decodes queries, and masks secrets
 * before a URL goes into a message. ParseURL peels the text in a fixed order: the fragment and
 * query off the end, then the scheme, then a "//authority" (user information, host, port). Each
 * step narrows one string_view and fills the same URL, and what remains is the path. Every parse
 * failure goes through ParseError, so the URL in an error is always passed through RedactURL.
 * RedactURLsIn and OriginOf apply the same masking to free text and to origins.
 */
#include "foundation/httpclient/url.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "support/encoding.h"
#include "support/format.h"
#include "support/strings.h"

namespace quorvex::httpclient {

using support::ToLower;
namespace {

bool HasControlOrSpace(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    // The cast keeps bytes above 0x7f from turning negative, so only 0x00 to 0x1f and 0x7f match.
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

bool ValidScheme(std::string_view s) {
  // The first character must be a letter and the rest letters, digits, "+", "-" or "."; "svn+ssh"
  // passes, "1http" and "" fail.
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// True when an "@" of `raw` comes after the end of its authority as a reader
// finds it (the first "/", "?" or "#" after the scheme): user information
// holding one of those characters, whose password cannot be told from what
// follows it.
bool UserInfoPastAuthority(std::string_view raw) {
  const size_t scheme = raw.find("://");
  // Without "://" the authority is taken to start at the beginning of the text.
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t at = raw.rfind('@');
  if (at == std::string_view::npos || at < start) return false;
  const size_t end = raw.find_first_of("/?#", start);
  return end != std::string_view::npos && end < at;
}

// The URL in the text is redacted: a URL that does not parse may still carry
// a password or a signature. When its password cannot be told apart, all of
// its user information is masked.
support::error ParseError(std::string_view raw, std::string_view why) {
  // RedactURL masks only up to the first "/", so when the password may run past it, MaskUserInfo
  // first replaces everything up to the last "@".
  const std::string shown = UserInfoPastAuthority(raw) ? RedactURL(MaskUserInfo(raw)) : RedactURL(raw);
  // The reason is also kept apart from the text as `why`, without the URL.
  return URLError{support::Sprintf("parse %q: %s", shown, std::string(why)), std::string(why)};
}

// Percent-decoding of a part of `raw`, failing as ParseURL does.
support::Result<std::string> Decoded(std::string_view raw, std::string_view part) {
  auto decoded = support::PercentDecode(part, false);
  // A bad escape becomes a URLError whose reason is the decoder's own message.
  if (!decoded.ok()) return ParseError(raw, decoded.err().Error());
  return decoded;
}

// Takes "#fragment" and then "?query" off the end of `raw` into `u`, and
// gives what is left before them.
std::string_view TakeFragmentAndQuery(std::string_view raw, URL& u) {
  std::string_view rest = raw;
  // The fragment is cut first, so a "?" inside it stays there: "a#b?c" gives fragment "b?c" and no
  // query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  return rest;
}

// Takes the scheme off the front of `rest`: the text before the first ":"
// when no "/" comes earlier.
support::error TakeScheme(std::string_view raw, std::string_view& rest, URL& u) {
  const size_t colon = rest.find(':');
  // A colon after the first "/" belongs to the path, so "a/b:c" has no scheme. With no "/", find
  // gives npos and any colon counts, so "localhost:8080" reads as scheme "localhost".
  if (colon == std::string_view::npos || colon > rest.find('/')) return nullptr;
  const std::string_view scheme = rest.substr(0, colon);
  // ":x" gives this error.
  if (scheme.empty()) return ParseError(raw, "missing protocol scheme");
  // "1a:b" fails here because "1a" does not start with a letter.
  if (!ValidScheme(scheme)) return ParseError(raw, "first path segment in URL cannot contain colon");
  u.scheme = ToLower(scheme);
  rest = rest.substr(colon + 1);
  return nullptr;
}

// Takes "user[:password]@" off the front of the authority, decoded.
support::error TakeUserInfo(std::string_view raw, std::string_view& authority, URL& u) {
  // The authority already ends at its first "/", so this is the last "@" before it.
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return nullptr;
  const std::string_view info = authority.substr(0, at);
  authority = authority.substr(at + 1);
  u.hasUser = true;
  // Only the first ":" splits, so "a:b:c@" gives user "a" and password "b:c".
  const size_t colon = info.find(':');
  if (colon != std::string_view::npos) {
    QVX_TRY_ASSIGN(u.password, Decoded(raw, info.substr(colon + 1)));
    // Set even for "a:@h", which tells an empty password from none, as in "a@h".
    u.hasPassword = true;
  }
  // With no colon, substr(0, npos) is the whole user information.
  QVX_TRY_ASSIGN(u.user, Decoded(raw, info.substr(0, colon)));
  return nullptr;
}

// The host (an IPv6 literal keeps its brackets) and the port, which must be
// digits when there is a ":" for it.
support::error ReadHostAndPort(std::string_view raw, std::string_view authority, URL& u) {
  std::string_view host = authority;
  std::optional<std::string_view> port;
  // Colons inside brackets are not port separators: "[::1]:8080" gives host "[::1]" and port
  // "8080".
  if (authority.starts_with("[")) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return ParseError(raw, "missing ']' in host");
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return ParseError(raw, "invalid port after host");
    // "[::1]:" leaves an empty port, which passes the digit check below.
    if (!after.empty()) port = after.substr(1);
  } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (port && !std::all_of(port->begin(), port->end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // What reads as the port may be part of a password that holds a "/".
    if (UserInfoPastAuthority(raw)) return ParseError(raw, "invalid port after host");
    return ParseError(raw, support::Sprintf("invalid port %q after host", ":" + std::string(*port)));
  }
  if (host.find(' ') != std::string_view::npos) return ParseError(raw, "invalid character \" \" in host name");
  // Escapes in the host are only checked; the host is stored as written, lower-cased.
  if (host.find('%') != std::string_view::npos) QVX_TRY(Decoded(raw, host));
  u.host = ToLower(host);
  u.port = std::string(port.value_or(""));
  return nullptr;
}

// Takes "//authority" off the front of `rest` into `u`.
support::error TakeAuthority(std::string_view raw, std::string_view& rest, URL& u) {
  // Drops the "//". Query and fragment are already gone, so the first "/" ends the authority, and
  // it stays as the start of the path.
  rest = rest.substr(2);
  const size_t end = rest.find('/');
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // User information comes off first, so a ":" in a password is not read as the port.
  QVX_TRY(TakeUserInfo(raw, authority, u));
  return ReadHostAndPort(raw, authority, u);
}

}  // namespace

std::string URL::HostPort() const {
  return port.empty() ? host : host + ":" + port;
}

std::string URL::Hostname() const {
  // "[::1]" gives "::1"; the size check keeps a lone "[" from matching.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::string URL::EffectivePort() const {
  if (!port.empty()) return port;
  // Any scheme other than "https", the empty one included, gets "80".
  return scheme == "https" ? "443" : "80";
}

std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  // "//" is written when any part of an authority, or a scheme, is present.
  if (!scheme.empty() || !host.empty() || hasUser) {
    out += "//";
    if (hasUser) {
      out += support::PercentEncode(user, support::PercentEncoded::kUserInfo);
      if (hasPassword) out += ":" + support::PercentEncode(password, support::PercentEncoded::kUserInfo);
      out += "@";
    }
    out += HostPort();
  }
  if (!path.empty() && path.front() != '/' && !out.empty()) out += "/";
  out += path;
  // An empty query or fragment is left out, so "a?" writes back as "a".
  if (!rawQuery.empty()) out += "?" + rawQuery;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

support::Result<URL> ParseURL(std::string_view raw) {
  // Checked on the whole input, before any splitting.
  if (HasControlOrSpace(raw)) return ParseError(raw, "net/url: invalid control character in URL");
  URL u;
  std::string_view rest = TakeFragmentAndQuery(raw, u);
  QVX_TRY(TakeScheme(raw, rest, u));
  // Only a leading "//" starts an authority; "http:x" has path "x" and no host.
  if (rest.starts_with("//")) QVX_TRY(TakeAuthority(raw, rest, u));
  // The path stays encoded, but its escapes must be well formed.
  QVX_TRY(Decoded(raw, rest));
  // The decoded text from the step above is thrown away; the path is stored encoded.
  u.path = std::string(rest);
  return u;
}

std::string QueryEscape(std::string_view s) {
  return support::PercentEncode(s, support::PercentEncoded::kQueryComponent);
}

std::string PathSegment(std::string_view s) {
  // "." and ".." are removed or climb a level when a URL is resolved.
  if (s == ".") return "%2E";
  if (s == "..") return "%2E%2E";
  return support::PercentEncode(s, support::PercentEncoded::kPathSegment);
}

support::Result<std::string> QueryUnescape(std::string_view s) {
  // The true flag reads "+" as a blank, as the inverse of QueryEscape.
  return support::PercentDecode(s, true);
}

Values ParseQuery(std::string_view rawQuery) {
  Values values;
  while (!rawQuery.empty()) {
    auto amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    // Empty pairs, as in "a=1&&b=2", are skipped, and a pair holding ";" is dropped whole.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::string_view key = pair;
    std::string_view value;
    // The first "=" splits: "a=b=c" gives key "a" and value "b=c"; a pair with no "=" has value
    // "".
    if (auto eq = pair.find('='); eq != std::string_view::npos) {
      key = pair.substr(0, eq);
      value = pair.substr(eq + 1);
    }
    auto k = QueryUnescape(key);
    auto v = QueryUnescape(value);
    // A pair is dropped when either its key or its value fails to decode.
    if (!k.ok() || !v.ok()) continue;
    // A repeated key appends, keeping the order the values appeared in.
    values[*k].push_back(*v);
  }
  return values;
}

std::string EncodeQuery(const Values& values) {
  std::string out;
  for (const auto& [key, list] : values) {  // std::map: keys ascending
    std::string k = QueryEscape(key);
    for (const auto& v : list) {
      // {"b":["2"],"a":["1","3"]} gives "a=1&a=3&b=2"; a key with an empty list writes nothing.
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
    // Only an "@" before the end of the authority counts as ending user information.
    size_t at = out.rfind('@', authEnd);
    if (at != std::string::npos && at >= authStart) {
      size_t colon = out.find(':', authStart);
      if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "xxxxx");
    }
  }

  // Signature-like query values.
  size_t q = out.find('?');
  // With no query, only the password is masked.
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
  // Using <= keeps a trailing empty pair after "&", so "a=1&" is written back as it was.
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    std::string pair = query.substr(pos, amp - pos);
    size_t eq = pair.find('=');
    if (eq != std::string::npos) {
      auto key = QueryUnescape(pair.substr(0, eq));
      // Keys are compared decoded and lower-cased, so "X-Amz-Signature" matches; a key that fails
      // to decode is compared raw.
      std::string lowered = ToLower(key.ok() ? *key : pair.substr(0, eq));
      if (std::find(secretKeys.begin(), secretKeys.end(), lowered) != secretKeys.end()) {
        // The key and "=" stay and the value is replaced: "sig=abc" gives "sig=REDACTED". A pair
        // without "=" is never changed.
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

std::string MaskUserInfo(std::string_view url) {
  std::string out(url);
  const size_t schemeEnd = out.find("://");
  const size_t start = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
  if (const size_t at = out.rfind('@'); at != std::string::npos && at >= start) out.replace(start, at - start, "xxxxx");
  return out;
}

std::string RedactURLsIn(std::string_view text) {
  std::string out;
  size_t pos = 0;
  for (size_t sep = text.find("://"); sep != std::string_view::npos; sep = text.find("://", pos)) {
    size_t start = sep;
    // Walks back over scheme characters, but never past `pos`, the end of the previous URL.
    while (start > pos && (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '+' ||
                           text[start - 1] == '-' || text[start - 1] == '.')) {
      --start;
    }
    // A URL ends at a blank, tab, line break, quote, backtick or angle bracket.
    size_t end = text.find_first_of(" \t\r\n'\"`<>", sep + 3);
    if (end == std::string_view::npos) end = text.size();
    out += text.substr(pos, start - pos);
    // Masking comes first; RedactURL then still redacts the signature values in the query.
    out += RedactURL(MaskUserInfo(text.substr(start, end - start)));
    pos = end;
  }
  out += text.substr(pos);
  return out;
}

std::string OriginOf(std::string_view url) {
  auto parsed = ParseURL(url);
  // A URL that does not parse is given whole, redacted.
  if (!parsed.ok()) return support::EscapeControlCharacters(RedactURL(url));
  return support::EscapeControlCharacters(parsed->scheme + "://" + parsed->host + ":" + parsed->EffectivePort());
}

}  // namespace quorvex::httpclient
