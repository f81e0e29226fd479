#include "jobfile/models/url_credentials.h"

namespace quorvex::models {

namespace {

// Characters that end the authority of a URL inside a longer text.
bool EndsAuthority(char c) {
  switch (c) {
    case '/':
    case '?':
    case '#':
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '"':
    case '\'':
    case '<':
    case '>': return true;
    default: return false;
  }
}

}  // namespace

std::string MaskURLCredentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t scheme = text.find("://", pos);
    if (scheme == std::string_view::npos) break;
    const size_t authStart = scheme + 3;
    size_t authEnd = authStart;
    while (authEnd < text.size() && !EndsAuthority(text[authEnd])) ++authEnd;
    const size_t at = text.substr(authStart, authEnd - authStart).rfind('@');
    out.append(text.substr(pos, authStart - pos));
    if (at != std::string_view::npos) {
      out.append(kMask);
      out.append(text.substr(authStart + at, authEnd - authStart - at));
    } else {
      out.append(text.substr(authStart, authEnd - authStart));
    }
    pos = authEnd;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace quorvex::models
