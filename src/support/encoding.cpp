/*
 * Implements the encoders as free functions that append to or return a std::string. AppendHexByte
 * is the one digit writer: hex encoding, byte escapes, unicode escapes and percent-encoding all
 * emit their digits through it. AppendJsonString relies on AppendUnicodeEscape for control and
 * HTML-sensitive bytes. PercentEncode asks a per-part keep test before escaping a byte.
 * PercentDecode is the only function here that can fail, and it stops at the first malformed
 * escape.
 */
#include "support/encoding.h"

#include <algorithm>
#include <cstdint>

#include "support/format.h"
#include "support/strings.h"

namespace quorvex::support {

void AppendHexByte(std::string& out, unsigned char byte, HexCase letters) {
  const char* digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0xF]);
}

std::string HexEncode(std::string_view bytes, HexCase letters) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) AppendHexByte(out, static_cast<unsigned char>(c), letters);
  return out;
}

void AppendByteEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  AppendHexByte(out, byte);
}

void AppendUnicodeEscape(std::string& out, char32_t code) {
  if (code > 0xFFFF) {
    const char32_t offset = code - 0x10000;
    AppendUnicodeEscape(out, 0xD800 + (offset >> 10));
    AppendUnicodeEscape(out, 0xDC00 + (offset & 0x3FF));
    return;
  }
  out += "\\u";
  // High byte first, then low byte, for four digits in all; ">>" binds tighter than "&", so this
  // is (code >> 8) & 0xFF.
  AppendHexByte(out, static_cast<unsigned char>(code >> 8 & 0xFF));
  AppendHexByte(out, static_cast<unsigned char>(code & 0xFF));
}

std::string Base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three input bytes yields four characters: 5 bytes reserve (5+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += {kAlphabet[n >> 18 & 63], kAlphabet[n >> 12 & 63], kAlphabet[n >> 6 & 63], kAlphabet[n & 63]};
  }
  // One leftover byte yields two characters and "==", two leftover bytes yield three characters
  // and "=".
  const size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  const uint32_t n = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
  out += {kAlphabet[n >> 18 & 63], kAlphabet[n >> 12 & 63], rest == 2 ? kAlphabet[n >> 6 & 63] : '=', '='};
  return out;
}

void AppendJsonString(std::string& out, std::string_view text, JsonQuoting quoting) {
  out.push_back('"');
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (quoting.shortFormsForBackspaceAndFormFeed && (c == '\b' || c == '\f')) {
      out += c == '\b' ? "\\b" : "\\f";
      continue;
    }
    const bool html = quoting.htmlSafe && (c == '<' || c == '>' || c == '&');
    if (c < 0x20 || html || (quoting.escapeDelete && c == 0x7F)) {
      AppendUnicodeEscape(out, c);
      continue;
    }
    // U+2028 and U+2029 end a line in JavaScript.
    if (quoting.htmlSafe && c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      AppendUnicodeEscape(out, static_cast<unsigned char>(text[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      i += 2;
      continue;
    }
    // Every other byte, non-ASCII included, is copied unchanged.
    out.push_back(static_cast<char>(c));
  }
  out.push_back('"');
}

namespace {

// ASCII letters and digits only, whatever the locale.
bool Keeps(PercentEncoded part, unsigned char c) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (letter || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~') return true;
  // Letters, digits and "-_.~" are kept by every part; the switch adds each part's extras. kTag
  // keeps "%", so an existing escape passes through as is.
  std::string_view more;
  switch (part) {
    case PercentEncoded::kPathSegment:
    case PercentEncoded::kQueryComponent: return false;
    case PercentEncoded::kUserInfo: more = "!$&'()*+,;="; break;
    case PercentEncoded::kTag: more = ":/?#[]@!$&'()*+,;=%"; break;
  }
  return more.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string PercentEncode(std::string_view text, PercentEncoded part) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (Keeps(part, c)) {
      out.push_back(ch);
    } else if (c == ' ' && part == PercentEncoded::kQueryComponent) {
      out.push_back('+');
    } else {
      out.push_back('%');
      AppendHexByte(out, c, HexCase::Upper);
    }
  }
  return out;
}

Result<std::string> PercentDecode(std::string_view text, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must exist before the end, so a trailing "%4" fails; a negative HexDigitValue
      // counts as not a hex digit. The message quotes at most three characters from the "%".
      const int high = i + 2 < text.size() ? HexDigitValue(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? HexDigitValue(text[i + 2]) : -1;
      if (high < 0 || low < 0) {
        const std::string_view bad = text.substr(i, std::min<size_t>(3, text.size() - i));
        return New(Sprintf("invalid URL escape %q", std::string(bad)));
      }
      // "%2B" gives 2*16+11 = 43, a "+", which stays a "+": only a literal "+" becomes a blank.
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(c == '+' && plusIsBlank ? ' ' : c);
    }
  }
  return out;
}

}  // namespace quorvex::support
