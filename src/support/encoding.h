// Byte-level encodings the program writes in several places: hex digits,
// the escapes of quoted text, base64, JSON string literals and
// percent-encoding. Each is written once, here.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace quorvex::support {

enum class HexCase { Lower, Upper };

// Appends the two hex digits of `byte`, high nibble first.
void AppendHexByte(std::string& out, unsigned char byte, HexCase letters = HexCase::Lower);

// Every byte of `bytes` as two hex digits.
std::string HexEncode(std::string_view bytes, HexCase letters = HexCase::Lower);

// "\x" and the two lower-case hex digits of `byte`.
void AppendByteEscape(std::string& out, unsigned char byte);

// "\u" and four lower-case hex digits: a code point up to U+FFFF as JSON,
// YAML and quoted text write it; one above as its UTF-16 surrogate pair
// ("\udb40\udc01"), as JSON writes it.
void AppendUnicodeEscape(std::string& out, char32_t code);

// Standard base64 (RFC 4648, "+" and "/"), padded with "=" to a multiple of
// four characters.
std::string Base64Encode(std::string_view bytes);

// How a JSON string literal is written beyond what JSON requires (quote,
// backslash and the C0 controls escaped; \n, \r and \t by their short forms).
struct JsonQuoting {
  // \b and \f by their short forms rather than as \u0008 and \u000c.
  bool shortFormsForBackspaceAndFormFeed = true;
  // DEL as \u007f.
  bool escapeDelete = false;
  // "<", ">" and "&" as \u003c..., and U+2028/U+2029 as \u2028/\u2029, so that
  // the text can stand inside HTML and a JavaScript line.
  bool htmlSafe = false;
};

// Appends `text` as a JSON string literal, quotes included. Bytes that are not
// escaped are copied as they are: the caller decides what invalid UTF-8 becomes.
void AppendJsonString(std::string& out, std::string_view text, JsonQuoting quoting = {});

// What percent-encoding is written for. Letters, digits and "-_.~" stay as
// they are in each; each part keeps a few more characters of its own.
enum class PercentEncoded {
  kPathSegment,     // nothing more: "/", "?", "#" and "%" never reach another part of the URL
  kQueryComponent,  // nothing more, and a blank becomes "+"
  kUserInfo,        // "!$&'()*+,;=" too
  kTag,             // the characters a URI may hold, "%" included: a YAML tag
};

// `text` with every byte that `part` does not keep written as "%" and two
// upper-case hex digits.
std::string PercentEncode(std::string_view text, PercentEncoded part);

// Each "%" and two hex digits of `text` as the byte they stand for, and, when
// `plusIsBlank` (a query component), each "+" as a blank. A "%" without two
// hex digits after it fails with "invalid URL escape" and the bad escape.
Result<std::string> PercentDecode(std::string_view text, bool plusIsBlank);

}  // namespace quorvex::support
