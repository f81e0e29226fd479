/*
 * String helpers in three groups: byte-wise case, split, join, replace and trim utilities; UTF-8
 * decoding, where Utf8SequenceAt decides well-formedness, RuneAt builds a code point on top of it,
 * and InvalidUTF8Offset, AsUTF8Text and WideControlAt build on those; and text cleaning, where
 * MapControlCharacters and WithoutSequences walk the text once and take a callback that decides
 * what each control character or escape sequence becomes. TrimSpace uses its own lenient decoder,
 * DecodeAt, instead of RuneAt.
 */
#include "support/strings.h"

#include <cctype>

#include "support/encoding.h"

namespace quorvex::support {

// Encodes in one to four bytes by range; example: 0xE9 is below 0x800, so it becomes 0xC0|3 and
// 0x80|0x29, the bytes C3 A9.
void AppendUtf8(std::string& out, uint32_t rune) {
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

namespace {

char LowerChar(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes one UTF-8 sequence at `s[i]`; `len` gets its length (1 for a byte
// that starts no valid sequence, which is then never white space).
char32_t DecodeAt(std::string_view s, size_t i, size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b < 0x80) return b;
  // extra counts the continuation bytes from the lead byte's high bits; 0x3F >> extra then keeps
  // the lead byte's payload bits.
  int extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
  // A sequence cut off by the end of s gives len 1 and a value IsUnicodeSpace does not accept.
  if (extra < 0 || i + static_cast<size_t>(extra) >= s.size()) return 0xFFFD;
  char32_t c = b & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    auto n = static_cast<unsigned char>(s[i + k]);
    if ((n & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (n & 0x3F);
  }
  len = static_cast<size_t>(extra) + 1;
  return c;
}

}  // namespace

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerChar(c);
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Always returns at least one part: "" gives one empty view and "a,,b" gives "a", "", "b"; the
// views point into s, which must outlive them.
std::vector<std::string_view> SplitViews(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t end = s.find(separator, start);
    parts.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::vector<std::string> Split(std::string_view s, char separator) {
  const std::vector<std::string_view> parts = SplitViews(s, separator);
  return std::vector<std::string>(parts.begin(), parts.end());
}

std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  // An empty pattern returns the text unchanged, since it would match at every position.
  if (from.empty()) return text;
  // Searching resumes after the inserted text, so ReplaceAll("aa", "a", "aa") ends with "aaaa"
  // instead of rescanning its own output.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Trims by std::isspace one byte at a time, so multi-byte white space stays; TrimSpace handles
// that.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t len;
    if (!IsUnicodeSpace(DecodeAt(s, start, len))) break;
    start += len;
  }
  // end marks the end of the last sequence that is not white space, so stray bytes are kept;
  // all-space input leaves end == start and an empty result.
  size_t end = start;
  for (size_t i = start; i < s.size();) {
    size_t len;
    bool space = IsUnicodeSpace(DecodeAt(s, i, len));
    i += len;
    if (!space) end = i;
  }
  return std::string(s.substr(start, end - start));
}

// Compares byte by byte after LowerChar, so only single-byte letters fold; the lengths must match
// exactly.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  }
  return true;
}

bool IsWideControl(char32_t c) {
  if (c >= 0x80 && c <= 0x9F) return true;
  if (c == 0x2028 || c == 0x2029) return true;
  if (c == 0x00AD || c == 0x061C || c == 0x180E || c == 0xFEFF || c == 0xE0001) return true;
  if (c >= 0x200B && c <= 0x200F) return true;
  if (c >= 0x202A && c <= 0x202E) return true;
  if (c >= 0x2060 && c <= 0x2064) return true;
  if (c >= 0x2066 && c <= 0x206F) return true;
  if (c >= 0xFFF9 && c <= 0xFFFB) return true;
  if (c >= 0x1D173 && c <= 0x1D17A) return true;
  return c >= 0xE0020 && c <= 0xE007F;
}

unsigned WideControlAt(std::string_view s, size_t i, size_t& length) {
  // Bytes below 0x80 are left to the callers' own checks; on a zero result length is not written.
  if (static_cast<unsigned char>(s[i]) < 0x80) return 0;
  size_t runeLength = 0;
  const char32_t c = RuneAt(s, i, runeLength);
  if (c == kStrayByte || !IsWideControl(c)) return 0;
  length = runeLength;
  return static_cast<unsigned>(c);
}

namespace {

// Copies `s`, handing each control character (its code point) to `onControl`
// instead of copying it. With `keepLineBreaks`, a line feed stays, a
// carriage return just before one goes with it, and one that ends the text
// (a Windows line end whose line feed was taken off) is dropped.
template <class F>
std::string MapControlCharacters(std::string_view s, F onControl, bool keepLineBreaks = false) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // With keepLineBreaks, "\r\n" keeps only the LF and a final CR is dropped; a CR anywhere else
    // falls through to onControl.
    if (keepLineBreaks && (b == '\n' || (b == '\r' && (i + 1 == s.size() || s[i + 1] == '\n')))) {
      if (b == '\n') out.push_back('\n');
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      onControl(out, b);
      continue;
    }
    size_t length = 0;
    if (const unsigned code = WideControlAt(s, i, length)) {
      // The loop's ++i supplies the step over the last byte of the sequence.
      i += length - 1;
      onControl(out, code);
      continue;
    }
    // Anything else is copied one byte at a time, so multi-byte text passes through unchanged.
    out.push_back(s[i]);
  }
  return out;
}

// The visible form of a control character: "\x1b" for C0 and DEL, "\u"
// and its code for the others ("\u009b", "\u202e", "\ufeff").
void AppendEscape(std::string& out, unsigned code) {
  if (code < 0x80) {
    AppendByteEscape(out, static_cast<unsigned char>(code));
  } else {
    AppendUnicodeEscape(out, code);
  }
}

}  // namespace

std::string StripControlCharacters(std::string_view s) {
  // Nothing is appended for a control character, so line breaks go too.
  return MapControlCharacters(s, [](std::string&, unsigned) {});
}

namespace {

// `s` without the control sequences (ESC '[', parameters, one final byte from
// '@' to '~') that `drop` picks by their parameters and final byte.
template <class Drop>
std::string WithoutSequences(std::string_view s, Drop drop) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      size_t end = i + 2;
      while (end < s.size() && !(s[end] >= '@' && s[end] <= '~')) ++end;
      const std::string_view params = s.substr(i + 2, end - (i + 2));
      const char final = end < s.size() ? s[end] : '\0';
      if (drop(params, final)) {
        // A dropped sequence that ran to the end of s leaves i past the end, which ends the loop.
        i = end + 1;
        continue;
      }
    }
    // A kept sequence is copied from its ESC byte onward as plain text.
    out += s[i++];
  }
  return out;
}

}  // namespace

std::string WithoutTerminalSequences(std::string_view s) {
  return WithoutSequences(s, [](std::string_view, char) { return true; });
}

std::string WithoutStyling(std::string_view s) {
  return WithoutSequences(s, [](std::string_view params, char final) {
    // Only styling sequences ending in 'm' with digit, ';' and ':' parameters go: "\x1b[1;31m" is
    // dropped, "\x1b[2J" is kept, and an unterminated one is kept because its final is '\0'.
    return final == 'm' && params.find_first_not_of("0123456789;:") == std::string_view::npos;
  });
}

std::string EscapeControlCharacters(std::string_view s, LineBreaks lineBreaks) {
  return MapControlCharacters(s, AppendEscape, lineBreaks == LineBreaks::kKeep);
}

std::string ReplaceControlCharacters(std::string_view s, char with) {
  // One `with` replaces each control character, even a multi-byte one, and line breaks are
  // replaced too.
  return MapControlCharacters(s, [with](std::string& out, unsigned) { out.push_back(with); });
}

size_t Utf8SequenceAt(std::string_view s, size_t i, bool& wellFormed) {
  wellFormed = false;
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    wellFormed = true;
    return 1;
  }
  // The bytes that may follow each lead byte: the second one's range rules
  // out overlong forms, surrogates and code points beyond U+10FFFF, and
  // every later one is 80..BF.
  size_t extra = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    extra = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    extra = 2;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    extra = 3;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 1;  // a continuation byte, C0 or C1 (overlong leads), F5..FF: never a lead
  }
  for (size_t k = 1; k <= extra; ++k) {
    // On failure it returns how many bytes still fitted a sequence, so a caller can skip the
    // broken prefix in one step: E2 82 followed by 'A' gives 2.
    if (i + k >= s.size()) return k;
    const auto n = static_cast<unsigned char>(s[i + k]);
    if (n < low || n > high) return k;
    // Only the second byte has a narrowed range.
    low = 0x80, high = 0xBF;
  }
  wellFormed = true;
  return extra + 1;
}

char32_t RuneAt(std::string_view s, size_t i, size_t& length) {
  bool wellFormed = false;
  const size_t n = Utf8SequenceAt(s, i, wellFormed);
  length = 1;
  // A stray byte always advances by one, so callers resume at the next byte.
  if (!wellFormed) return kStrayByte;
  length = n;
  static constexpr unsigned char kLeadBits[] = {0x7F, 0x1F, 0x0F, 0x07};
  // The lead byte is masked according to the sequence length, and each continuation byte adds six
  // bits.
  char32_t c = static_cast<unsigned char>(s[i]) & kLeadBits[n - 1];
  for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

size_t RuneCount(std::string_view s) {
  size_t count = 0;
  // Counts the bytes that are not continuation bytes, without validating: "é" (C3 A9) counts 1.
  for (char c : s) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

size_t InvalidUTF8Offset(std::string_view s) {
  for (size_t i = 0, length = 0; i < s.size(); i += length) {
    if (RuneAt(s, i, length) == kStrayByte) return i;
  }
  return std::string_view::npos;
}

std::string_view Utf8Prefix(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s;
  // Example: a limit of 1 on "é" (C3 A9) finds that s[1] is a continuation byte and backs up to 0,
  // giving an empty prefix; the result never exceeds limit bytes.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

bool IsValidUTF8(std::string_view s) {
  return InvalidUTF8Offset(s) == std::string_view::npos;
}

std::string AsUTF8Text(std::string_view s) {
  size_t at = InvalidUTF8Offset(s);
  if (at == std::string_view::npos) return std::string(s);
  // The valid prefix is copied at once; after it, each invalid piece Utf8SequenceAt reports
  // becomes one replacement character: "A", E2 82, "B" gives "A", U+FFFD, "B".
  std::string out(s.substr(0, at));
  for (size_t length = 0; at < s.size(); at += length) {
    bool wellFormed = false;
    length = Utf8SequenceAt(s, at, wellFormed);
    if (wellFormed) {
      out += s.substr(at, length);
    } else {
      out += "\xef\xbf\xbd";  // U+FFFD
    }
  }
  return out;
}

bool IsDNSLabel(std::string_view s) {
  // Accepts 1 to 63 bytes of lowercase letters, digits and hyphens; uppercase is rejected.
  if (s.empty() || s.size() > 63) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace quorvex::support
