#include "support/json_repair.h"

#include <algorithm>

#include "support/strings.h"

namespace quorvex::support {
namespace {

constexpr std::string_view kReplacementEscape = "\\ufffd";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The UTF-16 unit of four hex digits at `text[i]`, or -1.
int HexUnitAt(std::string_view text, size_t i) {
  // Clamping i keeps the subtraction from wrapping when i is past the end, so fewer than four
  // remaining bytes give -1.
  if (text.size() - std::min(i, text.size()) < 4) return -1;
  int unit = 0;
  for (size_t k = 0; k < 4; ++k) {
    const int digit = HexDigitValue(text[i + k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool IsHighSurrogate(int unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(int unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

size_t EscapeAt(std::string_view text, size_t i, bool& illFormed) {
  const size_t rest = text.size() - i;
  if (rest < 2 || text[i + 1] != 'u') return std::min<size_t>(rest, 2);
  const int unit = HexUnitAt(text, i + 2);
  if (unit < 0) return 2;
  if (IsHighSurrogate(unit) && text.substr(i + 6, 2) == "\\u" && IsLowSurrogate(HexUnitAt(text, i + 8))) return 12;
  illFormed = IsHighSurrogate(unit) || IsLowSurrogate(unit);
  return 6;
}

}  // namespace

size_t JsonStringPieceAt(std::string_view text, size_t i, bool& illFormed) {
  illFormed = false;
  if (text[i] == '\\') return EscapeAt(text, i, illFormed);
  bool wellFormed = false;
  const size_t length = Utf8SequenceAt(text, i, wellFormed);
  illFormed = !wellFormed;
  return length;
}

std::string RepairJsonText(std::string_view text, size_t from) {
  std::string out;
  // Each ill-formed byte may grow to three: room for a few of them.
  out.reserve(text.size() + 16);
  out.append(text.substr(0, from));
  bool inString = true;
  size_t copied = from;  // text[copied, i) is still to be copied as it is
  for (size_t i = from; i < text.size();) {
    const char c = text[i];
    const bool special = c == '\\' || static_cast<unsigned char>(c) >= 0x80;
    // Inside a string an escaped quote never reaches the toggle, because its backslash's piece
    // consumes it.
    if (!inString || !special) {
      if (c == '"') inString = !inString;
      ++i;
      continue;
    }
    bool illFormed = false;
    const size_t length = JsonStringPieceAt(text, i, illFormed);
    if (illFormed) {
      // Flushes the unchanged run, then writes the replacement in the piece's own form: an escape
      // stays an escape, raw bytes become the three UTF-8 bytes of U+FFFD.
      out.append(text.substr(copied, i - copied));
      out.append(c == '\\' ? kReplacementEscape : kReplacementCharacter);
      copied = i + length;
    }
    i += length;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace quorvex::support
