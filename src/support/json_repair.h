// Text inside JSON strings that is not well-formed: a lone surrogate escape
// (a high half without the low half after it, or a low half alone) or
// ill-formed UTF-8. The service's answers are read whatever they hold, as
// common JSON readers read them: each such piece becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvex::support {

// The piece of a string's inside that starts at `text[i]`, a backslash or a
// byte above 0x7F: an escape ("\n", "\u00e9", a surrogate pair "\ud83d\ude00"
// whole) or one UTF-8 character, with `illFormed` set for a lone surrogate
// escape or ill-formed UTF-8 (its maximal subpart, as Utf8SequenceAt gives
// it). An escape the parser will refuse ("\x", "\u12") is one of two bytes,
// never ill-formed: the parser names it. Never more than the text holds.
size_t JsonStringPieceAt(std::string_view text, size_t i, bool& illFormed);

// `text` with each lone surrogate escape inside its strings written as
// "\ufffd" and each ill-formed UTF-8 piece as U+FFFD. `from` is where the
// first of them starts, inside a string (ScanJsonText finds it); what comes
// before it is copied as it is, never looked at again.
std::string RepairJsonText(std::string_view text, size_t from);

}  // namespace quorvex::support
