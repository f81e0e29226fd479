#include "support/yaml_chars.h"

namespace quorvex::support {

YamlCharRule YamlRuleOf(char32_t c) {
  if (c == '\t' || c == '\n' || c == '\r') return YamlCharRule::kAnywhere;
  if (c < 0x20 || c > 0x10FFFF) return YamlCharRule::kNowhere;
  const bool printable =
      (c < 0x7F) || c == 0x85 || (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
  // Quoted scalars take any character from U+0020 up, as JSON strings do.
  return printable ? YamlCharRule::kAnywhere : YamlCharRule::kQuotedOnly;
}

bool YamlWritesEscaped(char32_t c) {
  return YamlRuleOf(c) != YamlCharRule::kAnywhere || c == 0x85 || c == 0x2028 || c == 0x2029 || c == 0xFEFF;
}

}  // namespace quorvex::support
