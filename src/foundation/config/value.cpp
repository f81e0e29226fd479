/*
 * Turns configuration text into Value trees and reads those values as the kinds settings need.
 * ReadConfigFile takes the extension after the last dot of the path, refuses any it cannot read,
 * reads the file with a size cap, and hands the text to ParseConfigText, which picks one reader
 * per format. Every reader yields a section with lower-cased keys: JSON, TOML and YAML keep their
 * nesting, while properties, dotenv and INI give a flat map, INI folding section names into dotted
 * keys. Lookup finds a dotted key in such a tree whether it is nested or flat, and ToBool, ToInt,
 * ToString and ToStringList convert what it finds.
 */
#include "foundation/config/value.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>
#include <toml++/toml.h>

#include "platform/read_file.h"
#include "support/cli/flag_set.h"
#include "support/dotenv.h"
#include "support/format.h"
#include "support/input_limits.h"
#include "support/json_node.h"
#include "support/strings.h"
#include "support/yaml_node.h"

namespace quorvex::config {

using support::ToLower;
using support::Trim;

using support::Errorf;
using support::Result;

namespace {

// Splits at runs of white space the way stream extraction does; leading or trailing blanks give no
// empty words, and an empty text gives an empty list.
std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  std::istringstream in{std::string(s)};
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// A float setting read as text: fixed notation, however large or small.
std::string FormatFixed(double f) {
  // NaN and the infinities have no fixed form, so they get fixed words.
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  char buf[512];
  // Without a precision, to_chars writes the shortest digits that read back to the same double;
  // 1e20 prints as "100000000000000000000".
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

// Drops a decimal part made only of zeros: "5.000" and "5.0" read as 5 like
// "5"; "5." stays as written and reads as no number.
std::string TrimZeroDecimal(const std::string& s) {
  // Scans from the end. Zeros set foundZero, a dot reached after at least one zero cuts the text
  // there, and any other character returns the text unchanged. "5.000" gives "5"; "5." meets its
  // dot before any zero and stays; "50" reaches its '5' and stays.
  bool foundZero = false;
  for (size_t i = s.size(); i > 0; --i) {
    switch (s[i - 1]) {
      case '.':
        if (foundZero) return s.substr(0, i - 1);
        break;
      case '0': foundZero = true; break;
      default: return s;
    }
  }
  return s;
}

// Map keys of a settings file are looked up without regard to case.
Value WithLowerKeys(Value v) {
  // Recurses through lists and maps, so keys are lowered at every depth; scalars come back
  // unchanged.
  if (v.IsList()) {
    for (auto& item : v.MutableList()) item = WithLowerKeys(std::move(item));
  } else if (v.IsMap()) {
    Value::Map lowered;
    // Keys that differ only in case land on one lowered key, and only the last one assigned
    // survives.
    for (auto& [key, item] : v.MutableMap()) lowered[ToLower(key)] = WithLowerKeys(std::move(item));
    v = Value(std::move(lowered));
  }
  return v;
}

// ---- JSON ------------------------------------------------------------------

// The user's own file: ill-formed text is refused with its line, not repaired.
Result<Value> ParseJSON(std::string_view text) {
  QVX_TRY_ASSIGN(const auto doc, support::ParseJsonNode(text, support::IllFormedText::kRefuse));
  return WithLowerKeys(support::JsonToValue(doc));
}

// ---- TOML ------------------------------------------------------------------

Result<Value> FromTOML(const toml::node& node, int depth) {
  // Depth counts tables and arrays from the root at 0. Past kMaxNestingDepth the read stops with
  // an InputLimitError, which IsRefusedFile treats as a refused file rather than a malformed one.
  if (depth > support::kMaxNestingDepth) {
    return support::InputLimitError{
        support::Sprintf("toml: the document nests deeper than %d levels", support::kMaxNestingDepth)};
  }
  if (auto* t = node.as_table()) {
    Value v = Value::Section();
    for (const auto& [key, item] : *t) {
      QVX_TRY_ASSIGN(Value sub, FromTOML(item, depth + 1));
      // TOML keys are lowered here as the tree is built, so this reader does not go through
      // WithLowerKeys.
      v.MutableMap()[ToLower(key.str())] = std::move(sub);
    }
    return v;
  }
  if (auto* a = node.as_array()) {
    Value v(Value::List{});
    for (const auto& item : *a) {
      QVX_TRY_ASSIGN(Value sub, FromTOML(item, depth + 1));
      v.MutableList().push_back(std::move(sub));
    }
    return v;
  }
  if (auto* s = node.as_string()) return Value::Text(s->get());
  if (auto* i = node.as_integer()) return Value::Integer(i->get());
  if (auto* f = node.as_floating_point()) return Value(f->get());
  if (auto* b = node.as_boolean()) return Value::Switch(b->get());
  // Any other node kind reaches here, such as a date, a time or a date-time, and keeps the text
  // the library's stream output writes for it.
  std::ostringstream out;  // dates and times read as their text
  node.visit([&](const auto& n) { out << n; });
  return Value::Text(out.str());
}

Result<Value> ParseTOML(std::string_view text) {
  // toml::parse reports syntax errors by throwing; any std::exception becomes a "toml:" error.
  try {
    toml::table table = toml::parse(text);
    return FromTOML(table, 0);
  } catch (const std::exception& e) {
    return Errorf("toml: %s", e.what());
  }
}

// ---- YAML ------------------------------------------------------------------

// Plain scalars take the types the YAML rules give them; the document is
// read with the caps and rules of every YAML reader (aliases, nesting,
// duplicate keys, merge keys).
Result<Value> ParseYAML(std::string_view text) {
  QVX_TRY_ASSIGN(const auto root, support::ParseYamlNode(text));
  // An empty or null document reads as an empty section; any other root that is not a mapping is
  // an error.
  if (support::IsNullNode(root)) return Value::Section();
  if (!root.IsMap()) return Errorf("yaml: the document is not a mapping");
  return WithLowerKeys(support::YamlToValue(root));
}

// ---- properties ------------------------------------------------------------

std::string UnescapeProperty(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    char e = s[++i];
    switch (e) {
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        unsigned code = 0;
        // Needs four characters after the 'u' and a hex number at their start; then those four are
        // skipped and the code point is encoded. Otherwise only the letter 'u' is written.
        if (i + 4 < s.size() + 0 && std::from_chars(s.data() + i + 1, s.data() + i + 5, code, 16).ec == std::errc()) {
          i += 4;
          // UTF-8 of a code point from the Basic Multilingual Plane.
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
        } else {
          out += 'u';
        }
        break;
      }
      default: out += e; break;
    }
  }
  return out;
}

Result<Value> ParseProperties(std::string_view text) {
  Value root = Value::Section();
  std::istringstream in{std::string(text)};
  std::string line, logical;
  while (std::getline(in, line)) {
    // Drops the carriage return of a CRLF line so it does not end up in a value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string trimmed = logical.empty() ? Trim(line) : Trim(line);
    // Blank and comment lines are skipped only at the start of a logical line; a continuation line
    // beginning with '#' is part of the value.
    if (logical.empty() && (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == '!')) continue;
    // An odd number of trailing backslashes continues the line.
    size_t slashes = 0;
    while (slashes < trimmed.size() && trimmed[trimmed.size() - 1 - slashes] == '\\') ++slashes;
    // One trailing backslash continues the line, two are an escaped backslash: "a=1\" joins the
    // next trimmed line onto "a=1", but "a=1\\" ends the line. The continuing backslash itself is
    // dropped.
    if (slashes % 2 == 1) {
      logical += trimmed.substr(0, trimmed.size() - 1);
      continue;
    }
    logical += trimmed;
    std::string key;
    size_t i = 0;
    // The key ends at the first unescaped '=', ':', space or tab. Escapes are copied with their
    // backslash so UnescapeProperty decodes them later, which lets "a\=b" be a key that holds '='.
    for (; i < logical.size(); ++i) {
      char c = logical[i];
      if (c == '\\' && i + 1 < logical.size()) {
        key += logical.substr(i, 2);
        ++i;
        continue;
      }
      if (c == '=' || c == ':' || c == ' ' || c == '\t') break;
      key += c;
    }
    while (i < logical.size() && (logical[i] == ' ' || logical[i] == '\t')) ++i;
    // The separator is blanks, at most one '=' or ':', then more blanks, so "key value",
    // "key=value" and "key : value" all work.
    if (i < logical.size() && (logical[i] == '=' || logical[i] == ':')) ++i;
    while (i < logical.size() && (logical[i] == ' ' || logical[i] == '\t')) ++i;
    // The key is lowered after unescaping, and a key that repeats takes the value of its last
    // line.
    root.MutableMap()[ToLower(UnescapeProperty(key))] = Value::Text(UnescapeProperty(logical.substr(i)));
    logical.clear();
  }
  return root;
}

// ---- dotenv ------------------------------------------------------------------

Result<Value> ParseEnvFile(std::string_view text) {
  // The dotenv syntax is left to ParseDotenv. Every value is stored as text under its lowered key,
  // and a repeated key keeps its last value.
  QVX_TRY_ASSIGN(auto entries, support::ParseDotenv(text));
  Value root = Value::Section();
  for (auto& e : entries) root.MutableMap()[ToLower(e.key)] = Value::Text(e.value);
  return root;
}

// ---- ini ---------------------------------------------------------------------

Result<Value> ParseINI(std::string_view text) {
  Value root = Value::Section();
  std::istringstream in{std::string(text)};
  std::string line, section;
  int number = 0;
  while (std::getline(in, line)) {
    // Lines are counted from 1 so that each error names its line.
    ++number;
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    // Anything after the closing ']' is ignored.
    if (t[0] == '[') {
      auto close = t.find(']');
      if (close == std::string::npos) return Errorf("ini: line %d: unclosed section", number);
      section = Trim(t.substr(1, close - 1));
      // Keys under [DEFAULT] (upper case only) or before any section stay undotted; other sections
      // prefix their name, so "[log]" then "level=debug" gives "log.level".
      if (section == "DEFAULT") section.clear();
      continue;
    }
    // The first '=' or ':' splits the line, so the value may hold more of either.
    auto sep = t.find_first_of("=:");
    if (sep == std::string::npos) return Errorf("ini: line %d: expected key = value", number);
    std::string key = Trim(t.substr(0, sep));
    std::string value = Trim(t.substr(sep + 1));
    // Matching quotes at both ends are removed and the inside kept verbatim, comment marks
    // included.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
      value = value.substr(1, value.size() - 2);
    } else {
      // A comment may follow the value after a blank.
      for (size_t i = 1; i < value.size(); ++i) {
        // '#' or ';' starts a comment only after white space and never as the first character:
        // "a#b" stays, "a #b" becomes "a", "#x" stays.
        if ((value[i] == '#' || value[i] == ';') && std::isspace(static_cast<unsigned char>(value[i - 1]))) {
          value = Trim(value.substr(0, i));
          break;
        }
      }
    }
    if (key.empty()) return Errorf("ini: line %d: empty key", number);
    root.MutableMap()[ToLower(section.empty() ? key : section + "." + key)] = Value::Text(value);
  }
  return root;
}

// Tries the longest run of the remaining path parts as one dotted key first, and with each shorter
// run descends into its entry for the rest. For [log, file, level] it tries "log.file.level", then
// "log.file" with [level], then "log" with [file, level]. It returns the first hit, and null when
// source is not a map or nothing matches.
const Value* SearchWithPrefixes(const Value& source, const std::vector<std::string>& path, size_t from) {
  if (!source.IsMap()) return nullptr;
  for (size_t end = path.size(); end > from; --end) {
    std::string prefix;
    for (size_t i = from; i < end; ++i) prefix += (i > from ? "." : "") + path[i];
    auto it = source.AsMap().find(prefix);
    if (it == source.AsMap().end()) continue;
    if (end == path.size()) return &it->second;
    if (const Value* found = SearchWithPrefixes(it->second, path, end)) return found;
  }
  return nullptr;
}

}  // namespace

bool ToBool(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Bool: return v.AsBool();
    case Value::Kind::Int: return v.AsInt() != 0;
    case Value::Kind::Uint: return true;  // above the signed range, never 0
    case Value::Kind::Float: return v.AsFloat() != 0;
    // Text that cli::ParseBool does not accept reads as false.
    case Value::Kind::String: return cli::ParseBool(v.AsString()).value_or(false);
    default: return false;
  }
}

// An unsigned value is not listed and reads as 0, like lists, maps and null.
int64_t ToInt(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Bool: return v.AsBool() ? 1 : 0;
    case Value::Kind::Int: return v.AsInt();
    case Value::Kind::Float: {
      // Beyond the 64-bit range (and NaN) a float has no integer to give.
      const double f = v.AsFloat();
      constexpr double kLimit = 9223372036854775808.0;  // 2^63
      // 2^63 is exact as a double, and the half-open range keeps the cast defined. The cast
      // truncates toward zero (3.9 gives 3, -3.9 gives -3), and NaN fails both comparisons and
      // gives 0.
      return f >= -kLimit && f < kLimit ? static_cast<int64_t>(f) : 0;
    }
    // "5.000" is trimmed to "5" and gives 5, while "5.5" stays as written, fails ParseInt and
    // gives 0.
    case Value::Kind::String: return cli::ParseInt(TrimZeroDecimal(v.AsString())).value_or(0);
    default: return 0;
  }
}

std::string ToString(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Bool: return v.AsBool() ? "true" : "false";
    case Value::Kind::Int: return std::to_string(v.AsInt());
    case Value::Kind::Uint: return std::to_string(v.AsUint());
    case Value::Kind::Float: return FormatFixed(v.AsFloat());
    case Value::Kind::String: return v.AsString();
    // Lists, maps and null read as empty text.
    default: return "";
  }
}

std::vector<std::string> ToStringList(const Value& v) {
  // A text is split into words; any other value is read as a list, each item through ToString.
  if (v.IsString()) return Fields(v.AsString());
  std::vector<std::string> out;
  for (const auto& item : v.AsList()) out.push_back(ToString(item));
  return out;
}

// Lowers the key and splits it at every dot, so "LogConfig.FileLevel" becomes ["logconfig",
// "filelevel"]. That path matches a nested section or a flat "logconfig.filelevel" key alike.
const Value* Lookup(const Value& root, std::string_view dottedKey) {
  std::vector<std::string> path;
  std::string key = ToLower(dottedKey);
  size_t start = 0;
  while (true) {
    auto dot = key.find('.', start);
    path.push_back(key.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return SearchWithPrefixes(root, path, 0);
}

const std::vector<std::string>& ConfigExtensions() {
  // The order here is the order in which the configuration file is sought.
  static const std::vector<std::string> exts = {"json", "toml", "yaml",   "yml", "properties", "props",
                                                "prop", "hcl",  "dotenv", "env", "ini"};
  return exts;
}

Result<Value> ParseConfigText(std::string_view text, std::string_view ext) {
  // Extensions are compared exactly, so "JSON" in capitals is unsupported.
  if (ext == "json") return ParseJSON(text);
  if (ext == "toml") return ParseTOML(text);
  if (ext == "yaml" || ext == "yml") return ParseYAML(text);
  if (ext == "properties" || ext == "props" || ext == "prop") return ParseProperties(text);
  if (ext == "dotenv" || ext == "env") return ParseEnvFile(text);
  if (ext == "ini") return ParseINI(text);
  return Errorf("Unsupported Config Type %q", ext);
}

Result<Value> ReadConfigFile(const std::string& path) {
  // The extension counts only if its dot comes after the last '/': "conf.d/settings" has none.
  // Only '/' is treated as a separator.
  auto slash = path.find_last_of('/');
  auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return Errorf("Unsupported Config Type %q", "");
  }
  std::string ext = path.substr(dot + 1);
  // "hcl" is listed among the sought extensions but is refused here, before the file is read.
  if (std::find(ConfigExtensions().begin(), ConfigExtensions().end(), ext) == ConfigExtensions().end() ||
      ext == "hcl") {
    return Errorf("Unsupported Config Type %q", ext);
  }
  // The file is read only once its extension is accepted; a file that is not regular or is too
  // large fails here with a ReadFileError.
  QVX_TRY_ASSIGN(const std::string text, platform::ReadRegularFile(path, support::kMaxStartupFileBytes));
  return ParseConfigText(text, ext);
}

// Reader caps and the NotRegular and TooLarge read failures count as refusals; a parse error or
// any other read failure does not.
bool IsRefusedFile(const support::error& err) {
  if (support::As<support::InputLimitError>(err)) return true;
  const auto* read = support::As<platform::ReadFileError>(err);
  return read && (read->kind == platform::ReadFailure::NotRegular || read->kind == platform::ReadFailure::TooLarge);
}

}  // namespace quorvex::config
