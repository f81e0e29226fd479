// Byte-level encodings the program writes in several places: hex digits,
// base64 and JSON string literals. Each is written once, here.
#pragma once

#include <string>
#include <string_view>

namespace quorvex::support {

enum class HexCase { Lower, Upper };

// Appends the two hex digits of `byte`, high nibble first.
void AppendHexByte(std::string& out, unsigned char byte, HexCase letters = HexCase::Lower);

// Every byte of `bytes` as two hex digits.
std::string HexEncode(std::string_view bytes, HexCase letters = HexCase::Lower);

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

}  // namespace quorvex::support
