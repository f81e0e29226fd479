#include "support/format.h"

#include "support/encoding.h"
#include "support/strings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace quorvex::support {

namespace {

struct Spec {
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  int width = -1;
  int precision = -1;
  char verb = 0;
};

size_t RuneCount(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Pads `body` to the requested width, on the right with '-', else on the left
// with blanks or (for numbers under '0') zeros placed after any sign.
std::string Pad(std::string body, const Spec& spec, bool numeric) {
  if (spec.width < 0) return body;
  size_t len = RuneCount(body);
  if (len >= static_cast<size_t>(spec.width)) return body;
  size_t fill = static_cast<size_t>(spec.width) - len;
  if (spec.minus) return body + std::string(fill, ' ');
  if (spec.zero && numeric) {
    size_t signLen = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    return body.substr(0, signLen) + std::string(fill, '0') + body.substr(signLen);
  }
  return std::string(fill, ' ') + body;
}

// The fewest digits that read back as `v`, as %v writes floats: exponent
// form when the decimal exponent is below -4 or at least 6 (1e+06, 1.5e-05),
// plain digits otherwise (100000, 0.0001).
std::string ShortestFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, end);
  const size_t e = sci.find('e');
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  if (exponent < -4 || exponent >= 6) return sci;  // the exponent already has a sign and two digits
  auto [fixedEnd, fixedEc] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fixedEnd);
}

std::string FormatFloat(double v, const Spec& spec) {
  char verb = spec.verb == 'v' ? 'g' : spec.verb;
  std::string body;
  if ((verb == 'g' || verb == 'G') && spec.precision < 0) {
    body = ShortestFloat(v);
  } else {
    std::string f = "%";
    if (spec.sharp) f += '#';
    f += "." + std::to_string(spec.precision < 0 ? 6 : spec.precision);
    f += verb;
    char buf[512];
    std::snprintf(buf, sizeof buf, f.c_str(), v);
    body = buf;
  }
  if (spec.plus && v >= 0)
    body = "+" + body;
  else if (spec.space && v >= 0)
    body = " " + body;
  return Pad(std::move(body), spec, true);
}

std::string Digits(uint64_t magnitude, int base, bool upper) {
  char buf[64];  // 64 binary digits at most
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude, base);
  const std::string_view digits(buf, static_cast<size_t>(end - buf));
  return upper ? ToUpper(digits) : std::string(digits);
}

std::string FormatInteger(bool negative, uint64_t magnitude, const Spec& spec) {
  int base = 10;
  bool upper = false;
  std::string prefix;
  switch (spec.verb) {
    case 'x':
      base = 16;
      if (spec.sharp) prefix = "0x";
      break;
    case 'X':
      base = 16;
      upper = true;
      if (spec.sharp) prefix = "0X";
      break;
    case 'o':
      base = 8;
      if (spec.sharp) prefix = "0";
      break;
    case 'b': base = 2; break;
    default: break;
  }
  std::string digits = Digits(magnitude, base, upper);
  if (spec.precision >= 0 && digits.size() < static_cast<size_t>(spec.precision)) {
    digits = std::string(static_cast<size_t>(spec.precision) - digits.size(), '0') + digits;
  }
  std::string sign = negative ? "-" : (spec.plus ? "+" : (spec.space ? " " : ""));
  return Pad(sign + prefix + digits, spec, spec.precision < 0);
}

std::string HexOfBytes(std::string_view s, bool upper, bool spaced) {
  if (!spaced) return HexEncode(s, upper ? HexCase::Upper : HexCase::Lower);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i > 0) out += ' ';
    AppendHexByte(out, static_cast<unsigned char>(s[i]), upper ? HexCase::Upper : HexCase::Lower);
  }
  return out;
}

std::string BadVerb(const FmtValue& v, const Spec& spec);
std::string FormatOne(const FmtValue& v, const Spec& spec);

std::string FormatText(const std::string& s, const Spec& spec) {
  std::string_view body = s;
  std::string cut;
  if (spec.precision >= 0) {
    // Precision limits the text to that many characters, not bytes.
    size_t runes = 0, i = 0;
    for (; i < s.size(); ++i) {
      if ((s[i] & 0xC0) != 0x80) {
        if (runes == static_cast<size_t>(spec.precision)) break;
        ++runes;
      }
    }
    cut = s.substr(0, i);
    body = cut;
  }
  switch (spec.verb) {
    case 'v':
    case 's':
    case 'w': return Pad(std::string(body), spec, false);
    case 'q': return Pad(Quote(body), spec, false);
    case 'x':
    case 'X': return Pad(HexOfBytes(body, spec.verb == 'X', spec.space), spec, false);
    default: return std::string();
  }
}

// A list in brackets, a record in braces: the items separated by blanks.
std::string FormatItems(const FmtValue& v, const Spec& spec, char open, char close) {
  Spec inner = spec;
  inner.width = -1;
  std::string out(1, open);
  for (size_t i = 0; i < v.items().size(); ++i) {
    if (i) out += ' ';
    out += FormatOne(v.items()[i], inner);
  }
  out += close;
  return Pad(std::move(out), spec, false);
}

// Order of map keys: by kind first, then by value within a kind.
bool KeyLess(const FmtValue& a, const FmtValue& b) {
  using K = FmtValue::Kind;
  if (a.kind() != b.kind()) return a.kind() < b.kind();
  switch (a.kind()) {
    case K::Bool: return !a.boolValue() && b.boolValue();
    case K::Int: return a.intValue() < b.intValue();
    case K::Uint: return a.uintValue() < b.uintValue();
    case K::Float: return a.floatValue() < b.floatValue();
    case K::String:
    case K::Error: return a.stringValue() < b.stringValue();
    default: return false;
  }
}

std::string FormatMap(const FmtValue& v, const Spec& spec) {
  Spec inner = spec;
  inner.width = -1;
  // Keys print in ascending order of their values (numbers by magnitude, not
  // by their text) so that output is stable.
  std::vector<const std::pair<FmtValue, FmtValue>*> sorted;
  for (const auto& entry : v.entries()) sorted.push_back(&entry);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto* a, const auto* b) { return KeyLess(a->first, b->first); });
  std::string out = "map[";
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i) out += ' ';
    out += FormatOne(sorted[i]->first, inner) + ":" + FormatOne(sorted[i]->second, inner);
  }
  out += ']';
  return Pad(std::move(out), spec, false);
}

// An integer value: a number in a base, a character, or a quoted character.
std::string FormatWhole(const FmtValue& v, const Spec& spec) {
  const bool negative = v.kind() == FmtValue::Kind::Int && v.intValue() < 0;
  const uint64_t magnitude = v.kind() == FmtValue::Kind::Uint ? v.uintValue()
                             : negative                       ? 0 - static_cast<uint64_t>(v.intValue())
                                                              : static_cast<uint64_t>(v.intValue());
  switch (spec.verb) {
    case 'v':
    case 'd':
    case 'x':
    case 'X':
    case 'o':
    case 'b': {
      Spec s = spec;
      if (spec.verb == 'v') s.verb = 'd';
      return FormatInteger(negative, magnitude, s);
    }
    case 'c': {
      std::string out;
      AppendUtf8(out, static_cast<uint32_t>(magnitude));
      return Pad(out, spec, false);
    }
    case 'q': {
      Spec plain;
      plain.verb = 'c';
      std::string ch = FormatWhole(v, plain);
      std::string q = ch == "'" ? "'\\''" : "'" + ch + "'";
      return Pad(q, spec, false);
    }
    default: return BadVerb(v, spec);
  }
}

std::string FormatOne(const FmtValue& v, const Spec& spec) {
  using K = FmtValue::Kind;
  const char verb = spec.verb;
  switch (v.kind()) {
    case K::Null:
      if (verb == 'v' || verb == 'w') return Pad("<nil>", spec, false);
      return BadVerb(v, spec);
    case K::Bool:
      if (verb == 'v' || verb == 't') return Pad(v.boolValue() ? "true" : "false", spec, false);
      return BadVerb(v, spec);
    case K::Int:
    case K::Uint: return FormatWhole(v, spec);
    case K::Float:
      switch (verb) {
        case 'v':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'e':
        case 'E': return FormatFloat(v.floatValue(), spec);
        default: return BadVerb(v, spec);
      }
    case K::String:
      switch (verb) {
        case 'v':
        case 's':
        case 'q':
        case 'x':
        case 'X': return FormatText(v.stringValue(), spec);
        default: return BadVerb(v, spec);
      }
    case K::Error:
      switch (verb) {
        case 'v':
        case 's':
        case 'q':
        case 'x':
        case 'X':
        case 'w': return FormatText(v.stringValue(), spec);
        default: return BadVerb(v, spec);
      }
    case K::List: return FormatItems(v, spec, '[', ']');
    case K::Map: return FormatMap(v, spec);
    case K::Record: return FormatItems(v, spec, '{', '}');
  }
  return std::string();
}

std::string BadVerb(const FmtValue& v, const Spec& spec) {
  std::string out = "%!";
  out += spec.verb;
  out += '(';
  if (v.kind() == FmtValue::Kind::Null) return out + "<nil>)";
  Spec plain;
  plain.verb = 'v';
  return out + v.typeName() + "=" + FormatOne(v, plain) + ")";
}

// A template being read: the position in it and the next value a verb or a
// "*" takes.
struct TemplateReader {
  std::string_view tmpl;
  std::span<const FmtValue> args;
  size_t at = 0;
  size_t nextArg = 0;

  bool AtEnd() const { return at >= tmpl.size(); }
};

// The flags "-+# 0" before a width.
void ReadFlags(TemplateReader& r, Spec& spec) {
  for (; !r.AtEnd(); ++r.at) {
    switch (r.tmpl[r.at]) {
      case '-': spec.minus = true; break;
      case '+': spec.plus = true; break;
      case '#': spec.sharp = true; break;
      case ' ': spec.space = true; break;
      case '0': spec.zero = true; break;
      default: return;
    }
  }
}

// A width or a precision: digits, or "*" for the next value when that is an
// integer. One past a million is a fault of the template, not a request for
// that much padding: a written one takes the rest of the template with it,
// one from a value is ignored.
void ReadNumber(TemplateReader& r, int& into) {
  constexpr int kMaxNumber = 1000000;
  if (!r.AtEnd() && r.tmpl[r.at] == '*') {
    ++r.at;
    if (r.nextArg < r.args.size() && r.args[r.nextArg].kind() == FmtValue::Kind::Int) {
      const int64_t v = r.args[r.nextArg].intValue();
      if (v >= -kMaxNumber && v <= kMaxNumber) into = static_cast<int>(v);
    }
    ++r.nextArg;
    return;
  }
  int n = -1;
  for (; !r.AtEnd() && r.tmpl[r.at] >= '0' && r.tmpl[r.at] <= '9'; ++r.at) {
    if (n > kMaxNumber) {
      r.at = r.tmpl.size();
      return;
    }
    n = (n < 0 ? 0 : n * 10) + (r.tmpl[r.at] - '0');
  }
  if (n >= 0) into = n;
}

// What follows a "%": flags, width, precision and the verb. False when the
// template ends before the verb.
bool ReadSpec(TemplateReader& r, Spec& spec) {
  ReadFlags(r, spec);
  ReadNumber(r, spec.width);
  if (!r.AtEnd() && r.tmpl[r.at] == '.') {
    ++r.at;
    spec.precision = 0;
    ReadNumber(r, spec.precision);
  }
  if (r.AtEnd()) return false;
  spec.verb = r.tmpl[r.at++];
  return true;
}

// "%!(EXTRA type=value, ...)" for the values that no verb took.
void AppendExtra(std::string& out, std::span<const FmtValue> extra) {
  Spec plain;
  plain.verb = 'v';
  out += "%!(EXTRA ";
  for (size_t k = 0; k < extra.size(); ++k) {
    if (k > 0) out += ", ";
    out += extra[k].kind() == FmtValue::Kind::Null ? "<nil>" : extra[k].typeName() + "=" + FormatOne(extra[k], plain);
  }
  out += ')';
}

std::string Format(std::string_view tmpl, std::span<const FmtValue> args, const error** wrapped) {
  std::string out;
  out.reserve(tmpl.size() + 16 * args.size());
  TemplateReader r{.tmpl = tmpl, .args = args};
  while (!r.AtEnd()) {
    if (tmpl[r.at] != '%') {
      out += tmpl[r.at++];
      continue;
    }
    ++r.at;
    Spec spec;
    if (!ReadSpec(r, spec)) {
      out += "%!(NOVERB)";
      break;
    }
    if (spec.verb == '%') {
      out += '%';
      continue;
    }
    if (r.nextArg >= args.size()) {
      out += "%!";
      out += spec.verb;
      out += "(MISSING)";
      continue;
    }
    const FmtValue& arg = args[r.nextArg++];
    if (spec.verb == 'w' && wrapped && !*wrapped && arg.kind() == FmtValue::Kind::Error) {
      *wrapped = &arg.errorValue();
    }
    if (spec.verb == 'v' && spec.plus) spec.plus = false;  // %+v reads like %v for these values
    out += FormatOne(arg, spec);
  }
  if (r.nextArg < args.size()) AppendExtra(out, args.subspan(r.nextArg));
  return out;
}

}  // namespace

std::string FmtValue::typeName() const {
  if (typeName_) return typeName_;
  switch (kind_) {
    case Kind::Null: return "<nil>";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Uint: return "uint";
    case Kind::Float: return "float64";
    case Kind::String: return "string";
    case Kind::Error: return "error";
    case Kind::List: return "[]interface {}";
    case Kind::Map: return "map";
    case Kind::Record: return "struct";
  }
  return "?";
}

std::string SprintfValues(std::string_view tmpl, std::span<const FmtValue> args) {
  if (args.empty()) return std::string(tmpl);
  return Format(tmpl, args, nullptr);
}

error ErrorfValues(std::string_view tmpl, std::span<const FmtValue> args) {
  if (args.empty()) return New(std::string(tmpl));
  const error* cause = nullptr;
  std::string text = Format(tmpl, args, &cause);
  if (cause) return Wrap(std::move(text), *cause);
  return New(std::move(text));
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The C1, bidirectional and other format controls are written as code
    // points, as the other controls are: quoted text never drives the console.
    size_t length = 0;
    if (const unsigned code = WideControlAt(text, i, length)) {
      AppendUnicodeEscape(out, code);
      i += length - 1;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          AppendByteEscape(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace quorvex::support
