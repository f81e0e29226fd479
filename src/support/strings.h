// Small text helpers shared across the program (ASCII case rules, as the
// service's keys and the environment's names use).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::support {

// Appends the UTF-8 encoding of the code point `rune`.
void AppendUtf8(std::string& out, uint32_t rune);

// `s` with ASCII letters in lower case.
std::string ToLower(std::string_view s);

// `s` with ASCII letters in upper case.
std::string ToUpper(std::string_view s);

// `s` without leading and trailing white space.
std::string Trim(std::string_view s);

// The parts of `s` between the separators, empty ones included: "a,,b"
// gives "a", "", "b" and an empty `s` one empty part.
std::vector<std::string> Split(std::string_view s, char separator);
// The same parts as views into `s`, which must outlive them.
std::vector<std::string_view> SplitViews(std::string_view s, char separator);
// The parts with `separator` between each two, empty parts included: the
// reverse of Split.
std::string Join(const std::vector<std::string>& parts, std::string_view separator);

// Every occurrence of `from` in `text` replaced by `to`, left to right; the
// replacement is never searched again, and an empty `from` changes nothing.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

// The value of a hexadecimal digit of either case, or -1 for any other character.
int HexDigitValue(char c);

// `s` (UTF-8) without leading and trailing white space, Unicode white space
// (no-break and ideographic spaces, line and paragraph separators) included.
std::string TrimSpace(std::string_view s);

// The control characters of the helpers below: C0, DEL, the C1 range
// U+0080..U+009F (which terminals also obey), the line and paragraph
// separators U+2028 and U+2029 (which break a line where a reader expects
// none), the bidirectional controls U+061C, U+200E, U+200F, U+202A..U+202E
// and U+2066..U+2069 (which reorder the text shown around them) and the
// other format characters that show as nothing: the soft hyphen U+00AD,
// U+180E, the zero-width space and joiners U+200B..U+200D, U+2060..U+2064,
// U+206A..U+206F, the byte order mark U+FEFF, U+FFF9..U+FFFB,
// U+1D173..U+1D17A and the tag characters U+E0001 and U+E0020..U+E007F.

// Whether the code point `c` is one of the controls above U+007F: C1, a
// line or paragraph separator, bidirectional or another format character.
bool IsWideControl(char32_t c);

// The code point of the control above U+007F (C1, a separator, bidirectional
// or another format character) that starts at byte `i` of `s`, with its
// length in bytes, or 0 when none starts there.
unsigned WideControlAt(std::string_view s, size_t i, size_t& length);

// `s` without control characters, so that text from outside the program
// cannot move the cursor, recolour or retitle the console when it is shown.
// Line breaks and tabs go too: such a text is shown within one line.
std::string StripControlCharacters(std::string_view s);

// `s` without the terminal's colour and cursor sequences (ESC '[', its
// parameters, then one final byte from '@' to '~'); other text is kept as is.
std::string WithoutTerminalSequences(std::string_view s);

// `s` without its styling sequences (colours and attributes: ESC '[', digits,
// ';' or ':', then 'm'), every other character kept as is: a styled text
// that keeps its meaning where no console draws it.
std::string WithoutStyling(std::string_view s);

enum class LineBreaks {
  kEscape,  // a text shown within one line
  kKeep,    // a local program's output shown as it printed it: "\n" and "\r\n" stay line breaks ("\n"), and a
            // "\r" that ends the text goes
};

// `s` with each control character written out as a visible escape: "\x1b"
// for C0 and DEL, "\u009b" for C1, "\u2028" for a line separator, "\u202e"
// for a bidirectional control, "\u200b" for a zero-width space (a surrogate
// pair above U+FFFF).
// Every text from the service is shown and logged this way, so that the
// reader sees what was sent and the console obeys none of it.
std::string EscapeControlCharacters(std::string_view s, LineBreaks lineBreaks = LineBreaks::kEscape);

// `s` with each control character replaced by `with`: a name made from text
// from outside the program never carries one into a file name.
std::string ReplaceControlCharacters(std::string_view s, char with);

// True for 1 to 63 characters of a-z, 0-9 and "-": a name that can stand as
// one label of a host name and nothing more.
bool IsDNSLabel(std::string_view s);

// The longest start of `s` (UTF-8) of at most `limit` bytes that ends between
// two characters, never inside one.
std::string_view Utf8Prefix(std::string_view s, size_t limit);

// True when `s` is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUTF8(std::string_view s);

// `s` read as text: each ill-formed piece (its maximal subpart, as
// Utf8SequenceAt gives it) becomes U+FFFD, so that what comes out is
// well-formed UTF-8, whatever bytes came in.
std::string AsUTF8Text(std::string_view s);

// The offset of the first byte that starts no well-formed UTF-8 sequence,
// or npos when `s` is well-formed throughout.
size_t InvalidUTF8Offset(std::string_view s);

// The bytes at `s[i]` (i < s.size()) that make one character: a well-formed
// sequence (`wellFormed` set), or else the longest start of one that is
// there, at least one byte, which one U+FFFD replaces (the "maximal subpart"
// of the Unicode standard: "\xe2\x82" before a blank is one, each byte of
// "\xed\xa0\x80", a surrogate, is one of its own).
size_t Utf8SequenceAt(std::string_view s, size_t i, bool& wellFormed);

// Stands for a byte that starts no well-formed UTF-8 sequence.
inline constexpr char32_t kStrayByte = 0xFFFFFFFF;

// The code point of the well-formed UTF-8 sequence at `s[i]`, `length` its
// bytes; kStrayByte and a length of 1 where none starts.
char32_t RuneAt(std::string_view s, size_t i, size_t& length);

// The characters of UTF-8 text: the bytes that continue no sequence.
size_t RuneCount(std::string_view s);

// True when `a` and `b` are equal ignoring ASCII letter case.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace quorvex::support
