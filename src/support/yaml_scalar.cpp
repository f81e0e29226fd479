#include "support/yaml_scalar.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include <re2/re2.h>

#include "support/encoding.h"
#include "support/strings.h"
#include "support/yaml_chars.h"

namespace quorvex::support {

namespace {

bool IsDigits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
  }
  return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsYamlFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t intDigits = 0, fracDigits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++intDigits;
  bool dot = false;
  if (i < s.size() && s[i] == '.') {
    dot = true;
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++fracDigits;
  }
  if (intDigits == 0 && !(dot && fracDigits > 0)) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

bool IsSpecialFloat(std::string_view s, double& out) {
  static constexpr std::string_view kInf[] = {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"};
  static constexpr std::string_view kNegInf[] = {"-.inf", "-.Inf", "-.INF"};
  static constexpr std::string_view kNaN[] = {".nan", ".NaN", ".NAN"};
  for (auto t : kInf)
    if (s == t) return out = std::numeric_limits<double>::infinity(), true;
  for (auto t : kNegInf)
    if (s == t) return out = -std::numeric_limits<double>::infinity(), true;
  for (auto t : kNaN)
    if (s == t) return out = std::numeric_limits<double>::quiet_NaN(), true;
  return false;
}

// Dates and date-times read as timestamps by some readers; they are quoted
// when written so that every reader takes them as texts.
bool LooksLikeTimestamp(std::string_view s) {
  if (s.size() < 8) return false;
  for (int i = 0; i < 4; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return s[4] == '-' && std::isdigit(static_cast<unsigned char>(s[5]));
}

// The integers and floats of YAML 1.1, which older readers still resolve:
// base-60 forms ("1:20" is 80), "_" anywhere, "0b" and "0x" with no digit.
bool IsOldYamlNumber(std::string_view s) {
  static const RE2 kNumber(R"([-+]?(0b[01_]+|0x[0-9a-fA-F_]+|0[0-7_]+|0|[1-9][0-9_]*(:[0-5]?[0-9])*|)"
                           R"([0-9][0-9_]*(:[0-5]?[0-9])*\.[0-9_]*([eE][-+][0-9]+)?|\.[0-9][0-9_]*([eE][-+][0-9]+)?))");
  return RE2::FullMatch(re2::StringPiece(s.data(), s.size()), kNumber);
}

// The text without its "_" separators.
std::string WithoutSeparators(std::string_view text) {
  std::string plain;
  for (char c : text)
    if (c != '_') plain += c;
  return plain;
}

// Whether a text starts as every number does: a digit, a sign or a point.
bool StartsLikeNumber(std::string_view text) {
  if (text.empty()) return false;
  const auto first = static_cast<unsigned char>(text[0]);
  return std::isdigit(first) || first == '-' || first == '+' || first == '.';
}

// A scalar written as an integer: its sign, base and digits, "_" left out.
struct IntSyntax {
  bool negative = false;
  int base = 10;
  std::string digits;
};

// The integer forms of the reader (decimal, 0x, 0o, 0b, leading-0 octal,
// "_" separators), whatever their size.
std::optional<IntSyntax> ReadIntSyntax(std::string_view text) {
  IntSyntax out;
  out.digits = WithoutSeparators(text);
  std::string_view s = out.digits;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    out.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    out.base = 16;
    s.remove_prefix(2);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O')) {
    out.base = 8;
    s.remove_prefix(2);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
    out.base = 2;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    out.base = 8;
    s.remove_prefix(1);
  }
  if (!IsDigits(s, out.base)) return std::nullopt;
  out.digits = std::string(s);
  return out;
}

// The magnitude of an integer's digits, if it fits 64 bits.
std::optional<uint64_t> Magnitude(const IntSyntax& number) {
  const std::string& d = number.digits;
  uint64_t magnitude = 0;
  auto r = std::from_chars(d.data(), d.data() + d.size(), magnitude, number.base);
  if (r.ec != std::errc() || r.ptr != d.data() + d.size()) return std::nullopt;
  return magnitude;
}

// The signed integer of a sign and a magnitude, if it fits 64 bits.
std::optional<int64_t> Signed(bool negative, uint64_t magnitude) {
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

}  // namespace

bool IsYamlNumberSyntax(std::string_view text) {
  if (!StartsLikeNumber(text)) return false;
  double special;
  return ReadIntSyntax(text) || IsYamlFloat(WithoutSeparators(text)) || IsSpecialFloat(text, special) ||
         IsOldYamlNumber(text);
}

Value ResolvePlainScalar(std::string_view text) {
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return Value();
  if (text == "true" || text == "True" || text == "TRUE") return Value(true);
  if (text == "false" || text == "False" || text == "FALSE") return Value(false);
  if (!StartsLikeNumber(text)) return Value(text);
  if (const auto number = ReadIntSyntax(text)) {
    // A whole number keeps its digits across the whole 64-bit range, signed
    // or unsigned; only one beyond it reads as a float.
    if (const auto magnitude = Magnitude(*number)) {
      if (!number->negative) return Value(*magnitude);
      if (auto i = Signed(true, *magnitude)) return Value(*i);
    }
  }
  double special;
  if (IsSpecialFloat(text, special)) return Value(special);
  const std::string plain = WithoutSeparators(text);
  if (IsYamlFloat(plain)) {
    double value = 0;
    auto r = std::from_chars(plain.data() + (plain[0] == '+' ? 1 : 0), plain.data() + plain.size(), value);
    if (r.ec == std::errc()) return Value(value);
  }
  return Value(text);
}

bool ReadsAlikeEverywhere(std::string_view text) {
  static const RE2 kAlike(
      R"(~|null|Null|NULL|true|True|TRUE|false|False|FALSE|[-+]?(0|[1-9][0-9]{0,17})|0x[0-9a-fA-F]{1,16}|)"
      R"([-+]?[0-9]+\.[0-9]*([eE][-+][0-9]+)?|\.[0-9]+([eE][-+][0-9]+)?|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))");
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), kAlike);
}

bool IsOldYamlBool(std::string_view s) {
  static constexpr std::string_view kWords[] = {"y", "Y", "yes", "Yes", "YES", "on",  "On",  "ON",
                                                "n", "N", "no",  "No",  "NO",  "off", "Off", "OFF"};
  for (auto w : kWords)
    if (s == w) return true;
  return false;
}

namespace {

// One character inside double quotes: the short escapes, "\xNN" up to
// U+00FF and "\uNNNN" above for those no reader may meet raw.
void AppendQuotedRune(std::string& out, char32_t c, std::string_view bytes) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    default: break;
  }
  if (c == kStrayByte) {
    // No YAML text holds a byte that is not UTF-8: it stands as the
    // character of its number, as in Latin-1.
    c = static_cast<unsigned char>(bytes[0]);
  } else if (!YamlWritesEscaped(c)) {
    out += bytes;
    return;
  }
  if (c <= 0xFF) {
    AppendByteEscape(out, static_cast<unsigned char>(c));
  } else {
    AppendUnicodeEscape(out, c);
  }
}

}  // namespace

std::string YamlDoubleQuote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0, length = 0; i < text.size(); i += length) {
    const char32_t c = RuneAt(text, i, length);
    AppendQuotedRune(out, c, text.substr(i, length));
  }
  return out + "\"";
}

namespace {

bool NeedsQuotes(std::string_view s, bool inFlow) {
  if (s.empty()) return true;
  // A number of any size: a reader takes "1e400" for infinity and
  // "99999999999999999999" for an integer even where we cannot hold either.
  if (!ResolvePlainScalar(s).IsString() || IsOldYamlBool(s) || LooksLikeTimestamp(s) || IsYamlNumberSyntax(s)) {
    return true;
  }
  if (s == "<<" || s == "=") return true;
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return true;
  static constexpr std::string_view kIndicators = "#,[]{}&*!|>'\"%@`";
  if (kIndicators.find(s.front()) != std::string_view::npos) return true;
  if (s.front() == '-' || s.front() == '?' || s.front() == ':') {
    if (s.size() == 1 || s[1] == ' ') return true;
  }
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return true;
  if (s.find(":\t") != std::string_view::npos) return true;
  for (size_t i = 0, length = 0; i < s.size(); i += length) {
    const char32_t c = RuneAt(s, i, length);
    if (c < 0x20 || c == 0x7f || c == kStrayByte || YamlWritesEscaped(c)) return true;
    // The reader ends a plain scalar of a flow collection at a "?" as well
    // as at the flow indicators.
    if (inFlow && (c == ',' || c == '[' || c == ']' || c == '{' || c == '}' || c == '?')) return true;
  }
  // Older readers end a flow collection's plain scalar at a ":" it starts with.
  if (inFlow && (s.back() == ':' || s.front() == ':')) return true;
  return false;
}

}  // namespace

size_t Utf16Length(std::string_view text) {
  size_t units = 0;
  for (size_t i = 0, length = 0; i < text.size(); i += length) {
    const char32_t c = RuneAt(text, i, length);
    units += c != kStrayByte && c > 0xFFFF ? 2 : 1;
  }
  return units;
}

std::string YamlScalarText(std::string_view text, bool inFlow) {
  return NeedsQuotes(text, inFlow) ? YamlDoubleQuote(text) : std::string(text);
}

}  // namespace quorvex::support
