// Which characters YAML allows where, for the reader that refuses the others
// and for the writer that escapes them. YAML's printable set is tab, line
// feed, carriage return, U+0020..U+007E, U+0085, U+00A0..U+D7FF,
// U+E000..U+FFFD and U+10000..U+10FFFF.
#pragma once

namespace quorvex::support {

enum class YamlCharRule {
  kAnywhere,    // the printable set
  kQuotedOnly,  // DEL, the C1 controls but U+0085, U+FFFE, U+FFFF: raw only inside a quoted scalar
  kNowhere,     // the C0 controls but tab, line feed and carriage return (and a byte that is not UTF-8)
};

YamlCharRule YamlRuleOf(char32_t c);

// A character that a written copy escapes inside double quotes: every one
// outside the printable set, the line breaks of older readers (U+0085,
// U+2028, U+2029) and the byte order mark, which YAML allows only where a
// document begins.
bool YamlWritesEscaped(char32_t c);

}  // namespace quorvex::support
