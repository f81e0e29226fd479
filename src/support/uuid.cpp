/*
 * Parses UUIDs written as 36 hyphenated characters, in braces, after a "urn:uuid:" prefix of any
 * letter case, or as 32 bare hex digits. Formats and generates them in the hyphenated form.
 */
#include "support/uuid.h"

#include <random>

#include "support/encoding.h"
#include "support/format.h"
#include "support/strings.h"

namespace quorvex::support {

namespace {

// Two hexadecimal digits at `at` as one byte, or -1.
int HexByte(std::string_view s, size_t at) {
  // Reads s[at] and s[at + 1] without a bounds check; each caller has already checked the length.
  int high = HexDigitValue(s[at]);
  int low = HexDigitValue(s[at + 1]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

error FormatError() {
  return New("invalid UUID format");
}

}  // namespace

Result<UUID> ParseUUID(std::string_view text) {
  std::string_view s = text;
  switch (s.size()) {
    case 36: break;
    case 38:
      if (s.front() != '{' || s.back() != '}') return FormatError();
      // Both wrapped forms are reduced to the 36-character hyphenated view checked below.
      s = s.substr(1, 36);
      break;
    case 45:
      if (ToLower(s.substr(0, 9)) != "urn:uuid:") return FormatError();
      s = s.substr(9);
      break;
    case 32: {
      UUID out{};
      for (size_t i = 0; i < 16; ++i) {
        int b = HexByte(s, i * 2);
        if (b < 0) return FormatError();
        out[i] = static_cast<uint8_t>(b);
      }
      return out;
    }
    default: return New(Sprintf("invalid UUID length: %d", static_cast<int>(text.size())));
  }
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return FormatError();
  // Where each byte's two digits start, skipping the hyphens at 8, 13, 18 and 23: byte 4 starts at
  // 9, just after the first hyphen.
  static constexpr size_t kStarts[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  UUID out{};
  for (size_t i = 0; i < 16; ++i) {
    int b = HexByte(s, kStarts[i]);
    if (b < 0) return FormatError();
    out[i] = static_cast<uint8_t>(b);
  }
  return out;
}

std::string FormatUUID(const UUID& id) {
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < id.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 groups of digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    AppendHexByte(out, id[i]);
  }
  return out;
}

std::string NewRandomUUID() {
  std::random_device random;
  UUID id;
  // Only the low 8 bits of each random_device draw are kept.
  for (auto& byte : id) byte = static_cast<uint8_t>(random());
  id[6] = static_cast<uint8_t>((id[6] & 0x0f) | 0x40);  // version 4
  id[8] = static_cast<uint8_t>((id[8] & 0x3f) | 0x80);  // the RFC 4122 variant
  return FormatUUID(id);
}

}  // namespace quorvex::support
