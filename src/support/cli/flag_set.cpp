/*
 * Parses and describes command-line flags. Typed Flag values are declared in a FlagSet, and Parse
 * walks an argument list word by word. ReadWord turns each flag word into (flag, text) pairs, and
 * SetFlag converts the text through Flag::Set while collecting deprecation notices. Positional
 * words are kept, in order, in the set's args_ list. Flags are held through shared pointers, so
 * AddFlagSet can put one Flag object into several sets. The text converters (ParseBool, ParseInt
 * and the CSV reader and writer) serve both list values and default texts, and FlagUsages renders
 * the help columns from the same flags.
 */
#include "support/cli/flag_set.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>

#include "support/encoding.h"
#include "support/format.h"
#include "support/strings.h"

namespace quorvex::cli {

using support::error;
using support::Errorf;
using support::Result;

// Exactly twelve spellings are accepted; anything else, such as "yes", "TrUe" or an empty text, is
// an error.
Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return Errorf("true or false is wanted");
}

namespace {

// Number syntax allows "_" only between digits, or right after a base prefix:
// "1_000" and "0x_1f" read, "_1", "1__0" and "1_" do not.
bool UnderscoresSeparateDigits(std::string_view s) {
  // Setting bit 0x20 lowercases ASCII letters, so 'X' and 'x' compare alike, and digits are left
  // unchanged.
  auto lower = [](char c) { return static_cast<char>(c | 0x20); };
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  size_t i = 0;
  bool hex = false;
  // A base prefix counts as a digit, so "0x_1f" passes. Only a hex prefix lets a-f count as
  // digits, so in "1_e" the e is not one and the text fails.
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // An underscore must be followed by a digit.
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

// Takes an optional sign, then a prefix: 0x, 0b, 0o, or a bare leading 0 for octal. So "010" is 8,
// "09" fails because 9 is not an octal digit, and "0" alone is read in base 10.
Result<int64_t> ParseInt(std::string_view text) {
  auto syntax = [] { return Errorf("a whole number is wanted"); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return syntax();
  int base = 10;
  if (s.size() >= 2 && s[0] == '0') {
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x')
      base = 16, s.remove_prefix(2);
    else if (p == 'b')
      base = 2, s.remove_prefix(2);
    else if (p == 'o')
      base = 8, s.remove_prefix(2);
    else
      base = 8, s.remove_prefix(1);
    // A prefix with nothing after it, such as "0x" or "-0b", is a syntax error.
    if (s.empty()) return syntax();
  }
  auto range = [] {
    return Errorf("a whole number from %d to %d is wanted", std::numeric_limits<int64_t>::min(),
                  std::numeric_limits<int64_t>::max());
  };
  // Digits are read as an unsigned 64-bit number first: a text too long for
  // that is out of range at once, before any later character is looked at.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t value = 0;
  bool underscores = false;
  // Underscores are skipped here and checked on the whole text afterwards.
  for (char c : s) {
    int digit;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'z')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
      digit = c - 'A' + 10;
    else
      return syntax();
    // A digit too large for the base fails, e.g. '9' in octal or 'g' in hex.
    if (digit >= base) return syntax();
    // value*base+digit would exceed kMax exactly when value > (kMax-digit)/base in integer
    // division. Testing before multiplying keeps the arithmetic from wrapping.
    if (value > (kMax - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return range();
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  if (underscores && !UnderscoresSeparateDigits(text)) return syntax();
  // A negative number may reach 2^63, one more than the positive limit, so "-9223372036854775808"
  // reads and "9223372036854775808" does not.
  const uint64_t limit =
      negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1 : uint64_t(std::numeric_limits<int64_t>::max());
  if (value > limit) return range();
  // 2^63 cannot be negated as an int64, so it maps straight to the minimum.
  if (negative) return value == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

// Splits one CSV line. A field that starts with a quote runs to its closing quote, with "" read as
// one quote. Any other field runs to the next comma and must hold no quote. "a," yields "a" and an
// empty field, and an empty text yields no fields.
Result<std::vector<std::string>> ReadAsCSV(std::string_view s) {
  auto quoteError = [](size_t column) {
    return Errorf("parse error on line 1, column %d: extraneous or missing \" in quoted-field",
                  static_cast<int>(column));
  };
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t i = 0;
  while (true) {
    std::string field;
    if (i < s.size() && s[i] == '"') {
      ++i;
      while (true) {
        // Columns count from 1: an open quote is reported just past the end,
        // a stray character after a closing quote at that quote.
        if (i >= s.size()) return quoteError(s.size() + 1);
        if (s[i] == '"') {
          if (i + 1 < s.size() && s[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += s[i++];
      }
      // In a,"b"c the closing quote is at 0-based byte 4 and i is 5, so column 5 names that quote.
      if (i < s.size() && s[i] != ',') return quoteError(i);
    } else {
      while (i < s.size() && s[i] != ',') {
        if (s[i] == '"')
          return Errorf("parse error on line 1, column %d: bare \" in non-quoted-field", static_cast<int>(i + 1));
        field += s[i++];
      }
    }
    out.push_back(std::move(field));
    if (i >= s.size()) break;
    ++i;  // the comma
  }
  return out;
}

// A value is quoted only when it holds a comma, quote, CR or LF, or starts with a blank or tab,
// and inner quotes are doubled: {"a,b","x"} gives "a,b",x. An empty value stays unquoted.
std::string WriteAsCSV(const std::vector<std::string>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    const std::string& v = values[i];
    bool quote = !v.empty() && (v.find_first_of(",\"\r\n") != std::string::npos || v[0] == ' ' || v[0] == '\t');
    if (!quote) {
      out += v;
      continue;
    }
    out += '"';
    for (char c : v) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

Flag::Flag(std::string name, std::string shorthand, std::string usage, FlagType type)
    : name_(std::move(name)), shorthand_(std::move(shorthand)), usage_(std::move(usage)), type_(type) {}

namespace {

std::string TypeWord(FlagType type) {
  switch (type) {
    case FlagType::Bool: return "bool";
    case FlagType::Int: return "int";
    case FlagType::String: return "string";
    case FlagType::StringSlice: return "stringSlice";
    case FlagType::StringArray: return "stringArray";
  }
  return "";
}

}  // namespace

std::string Flag::TypeName() const {
  return TypeWord(type_);
}

error Flag::Set(std::string_view text) {
  switch (type_) {
    case FlagType::Bool: {
      QVX_TRY_ASSIGN(bool_, ParseBool(text));
      return nullptr;
    }
    case FlagType::Int: {
      QVX_TRY_ASSIGN(int_, ParseInt(text));
      return nullptr;
    }
    case FlagType::String: string_ = std::string(text); return nullptr;
    // The first Set after declaration replaces the default and later ones append: default [x] with
    // --s=a,b --s=c gives [a,b,c].
    case FlagType::StringSlice: {
      QVX_TRY_ASSIGN(auto v, ReadAsCSV(text));
      if (!listTouched_) list_.clear();
      list_.insert(list_.end(), v.begin(), v.end());
      listTouched_ = true;
      return nullptr;
    }
    // Works like StringSlice, but each value is one element, commas included.
    case FlagType::StringArray:
      if (!listTouched_) list_.clear();
      list_.emplace_back(text);
      listTouched_ = true;
      return nullptr;
  }
  return nullptr;
}

// Registers the name and, when one is given, a one-character shorthand, both pointing to the same
// Flag.
Flag& FlagSet::Declare(const std::string& name, const std::string& shorthand, const std::string& usage, FlagType type) {
  if (flags_.count(name) || shorthand.size() > 1 || (shorthand.size() == 1 && shorthands_.count(shorthand[0]))) {
    std::abort();  // a duplicate or malformed declaration is a bug in our own command definitions
  }
  auto flag = std::make_shared<Flag>(name, shorthand, usage, type);
  flags_[name] = flag;
  if (!shorthand.empty()) shorthands_[shorthand[0]] = flag;
  return *flag;
}

Flag& FlagSet::Bool(const std::string& name, const std::string& shorthand, bool def, const std::string& usage) {
  Flag& f = Declare(name, shorthand, usage, FlagType::Bool);
  f.bool_ = def;
  f.defValue_ = def ? "true" : "false";
  // A bare --name switches the flag on without taking the next word, so switching it off needs
  // --name=false.
  f.noOptDefVal_ = "true";
  return f;
}

Flag& FlagSet::Int(const std::string& name, const std::string& shorthand, int64_t def, const std::string& usage) {
  Flag& f = Declare(name, shorthand, usage, FlagType::Int);
  f.int_ = def;
  // The default text of zero is "0", which DefaultIsZero reads as no default.
  f.defValue_ = std::to_string(def);
  return f;
}

Flag& FlagSet::String(const std::string& name, const std::string& shorthand, const std::string& def,
                      const std::string& usage) {
  Flag& f = Declare(name, shorthand, usage, FlagType::String);
  f.string_ = def;
  f.defValue_ = def;
  return f;
}

Flag& FlagSet::StringSlice(const std::string& name, const std::string& shorthand, const std::vector<std::string>& def,
                           const std::string& usage) {
  Flag& f = Declare(name, shorthand, usage, FlagType::StringSlice);
  f.list_ = def;
  // The default text is bracketed CSV: {"a","b"} gives "[a,b]" and an empty list gives "[]", which
  // DefaultIsZero treats as no default.
  f.defValue_ = "[" + WriteAsCSV(def) + "]";
  return f;
}

Flag& FlagSet::StringArray(const std::string& name, const std::string& shorthand, const std::vector<std::string>& def,
                           const std::string& usage) {
  Flag& f = Declare(name, shorthand, usage, FlagType::StringArray);
  f.list_ = def;
  f.defValue_ = "[" + WriteAsCSV(def) + "]";
  return f;
}

// The first flag added under a name keeps it, and a later flag of the same name is ignored. A
// shorthand that is already taken is not reassigned, though the flag stays reachable by its long
// name.
void FlagSet::AddFlag(const std::shared_ptr<Flag>& flag) {
  if (flags_.count(flag->Name())) return;
  flags_[flag->Name()] = flag;
  if (!flag->Shorthand().empty() && !shorthands_.count(flag->Shorthand()[0])) {
    shorthands_[flag->Shorthand()[0]] = flag;
  }
}

void FlagSet::AddFlagSet(const FlagSet& other) {
  // Goes through AddFlag, so flags already in this set win over same-named ones from other.
  for (const auto& [name, flag] : other.flags_) AddFlag(flag);
}

error FlagSet::MarkHidden(const std::string& name) {
  Flag* f = Lookup(name);
  if (!f) return Errorf("flag %q does not exist", name);
  f->hidden_ = true;
  return nullptr;
}

error FlagSet::MarkDeprecated(const std::string& name, const std::string& message) {
  Flag* f = Lookup(name);
  if (!f) return Errorf("flag %q does not exist", name);
  if (message.empty()) return Errorf("deprecated message for flag %q must be set", name);
  f->deprecated_ = message;
  // Deprecated flags are hidden too, so they drop out of FlagUsages and completion yet still
  // parse.
  f->hidden_ = true;
  return nullptr;
}

Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = flags_.find(name);
  return it == flags_.end() ? nullptr : it->second.get();
}

Flag* FlagSet::ShorthandLookup(char c) const {
  auto it = shorthands_.find(c);
  return it == shorthands_.end() ? nullptr : it->second.get();
}

// On a conversion failure the message names both forms, e.g. "-n, --num", and changed_ is not set.
// Each successful set of a deprecated flag appends one notice line, so using the flag twice gives
// two notices.
error FlagSet::SetFlag(Flag& flag, std::string_view value, std::string& notices) {
  if (auto err = flag.Set(value)) {
    std::string shown = flag.Shorthand().empty() ? "--" + flag.Name() : "-" + flag.Shorthand() + ", --" + flag.Name();
    return Errorf("invalid argument %q for %q flag: %v", value, shown, err);
  }
  flag.changed_ = true;
  if (!flag.Deprecated().empty()) {
    notices += "Flag --" + flag.Name() + " has been deprecated, " + flag.Deprecated() + "\n";
  }
  return nullptr;
}

namespace {

// What Parse says of a flag that the set does not declare; a type of its own,
// so that the command tree can tell it from the other parse errors.
struct UndeclaredFlag {
  std::string text;
  std::string Error() const { return text; }
};

// Lets Undeclared tell unknown flags apart from other failures, such as a missing value.
bool IsUndeclaredFlag(const error& err) {
  return support::As<UndeclaredFlag>(err) != nullptr;
}

// The bytes of the first character of a cluster of short flags: a whole
// UTF-8 sequence ("-é" names one character, not its first byte), or one byte
// where no sequence starts.
size_t FirstCharacterLength(std::string_view shorts) {
  size_t length = 1;
  support::RuneAt(shorts, 0, length);
  return length;
}

// What the user typed, as a message shows it: whole characters, a byte that
// starts no UTF-8 sequence as "\xff" and control characters escaped, so
// that the console is never handed a lone byte or a sequence it obeys.
std::string ShownAsTyped(std::string_view typed) {
  std::string out;
  out.reserve(typed.size());
  // RuneAt sets length for each position, so i steps over the whole character just read.
  for (size_t i = 0, length = 1; i < typed.size(); i += length) {
    if (support::RuneAt(typed, i, length) == support::kStrayByte) {
      support::AppendByteEscape(out, static_cast<unsigned char>(typed[i]));
    } else {
      out.append(typed.substr(i, length));
    }
  }
  return support::EscapeControlCharacters(out);
}

}  // namespace

// Reads one flag word into (flag, value) pairs without setting anything; takesNext tells the
// caller that the following word was used as the value. Long form: "--name=v" splits at the first
// '='. A flag with NoOptDefVal never takes the next word, and any other flag takes it even when it
// starts with a dash.
Result<FlagSet::FlagWord> FlagSet::ReadWord(const std::string& arg, const std::string* next) const {
  FlagWord word;
  if (arg.starts_with("--")) {
    std::string name = arg.substr(2);
    // Rejects "---x" and "--=v". The word "--" never arrives here, because IsFlagWord leaves it to
    // the callers.
    if (name.empty() || name[0] == '-' || name[0] == '=') return Errorf("bad flag syntax: %s", ShownAsTyped(arg));
    std::optional<std::string> inlineValue;
    if (auto eq = name.find('='); eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    Flag* flag = Lookup(name);
    if (!flag) return error(UndeclaredFlag{"unknown flag: --" + ShownAsTyped(name)});
    if (inlineValue) {
      word.values.emplace_back(flag, *inlineValue);
    } else if (!flag->NoOptDefVal().empty()) {
      word.values.emplace_back(flag, flag->NoOptDefVal());
    } else if (next) {
      word.values.emplace_back(flag, *next);
      word.takesNext = true;
    } else {
      return Errorf("flag needs an argument: %s", arg);
    }
    return word;
  }
  // In a short cluster, "-vx" with two switches sets both. The first flag that takes a value ends
  // the cluster: "-ofile" and "-o=file" both give o=file, and a lone "-o" takes the next word.
  std::string shorts = arg.substr(1);
  while (!shorts.empty()) {
    // A short form is one ASCII letter, so a character of more bytes is
    // never one; it is still named whole.
    const std::string_view c = std::string_view(shorts).substr(0, FirstCharacterLength(shorts));
    Flag* flag = c.size() == 1 ? ShorthandLookup(c[0]) : nullptr;
    if (!flag) {
      return error(UndeclaredFlag{
          support::Sprintf("unknown shorthand flag: '%s' in -%s", ShownAsTyped(c), ShownAsTyped(shorts))});
    }
    // Dropping one byte is enough here, because a flag is found only for a one-byte character.
    std::string remaining = shorts.substr(1);
    if (shorts.size() > 2 && shorts[1] == '=') {
      word.values.emplace_back(flag, shorts.substr(2));
      remaining.clear();
    } else if (!flag->NoOptDefVal().empty()) {
      word.values.emplace_back(flag, flag->NoOptDefVal());
    } else if (shorts.size() > 1) {
      word.values.emplace_back(flag, shorts.substr(1));
      remaining.clear();
    } else if (next) {
      word.values.emplace_back(flag, *next);
      word.takesNext = true;
    } else {
      return Errorf("flag needs an argument: '%s' in -%s", ShownAsTyped(c), ShownAsTyped(shorts));
    }
    shorts = remaining;
  }
  return word;
}

// "-" alone and "--" are a positional word and the end marker, not flags.
bool FlagSet::IsFlagWord(const std::string& arg) {
  return arg.size() >= 2 && arg[0] == '-' && arg != "--";
}

// Returns how many words, 1 or 2, the flag word at i uses, reading it the same way Parse does.
Result<size_t> FlagSet::WordsTaken(const std::vector<std::string>& args, size_t i) const {
  const std::string* next = i + 1 < args.size() ? &args[i + 1] : nullptr;
  QVX_TRY_ASSIGN(const FlagWord word, ReadWord(args[i], next));
  return word.takesNext ? 2 : 1;
}

// Scans up to "--" for the first flag the set does not declare. Other read errors are stepped over
// one word at a time. A flag's value word is skipped, so in "-o -z" with o taking a value, -z is
// not reported.
error FlagSet::Undeclared(const std::vector<std::string>& args) const {
  for (size_t i = 0; i < args.size() && args[i] != "--";) {
    if (!IsFlagWord(args[i])) {
      ++i;
      continue;
    }
    auto taken = WordsTaken(args, i);
    if (!taken.ok() && IsUndeclaredFlag(taken.err())) return taken.err();
    i += taken.ok() ? *taken : 1;
  }
  return nullptr;
}

// Fills args_ with the positional words in order. Everything after "--" is positional, and "--"
// itself is dropped. Parsing stops at the first error, and flags set earlier in the line keep
// their values.
error FlagSet::Parse(const std::vector<std::string>& args, std::string& notices) {
  args_.clear();
  for (size_t i = 0; i < args.size();) {
    const std::string& s = args[i];
    if (s == "--") {
      args_.insert(args_.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (!IsFlagWord(s)) {
      args_.push_back(s);
      ++i;
      continue;
    }
    const std::string* next = i + 1 < args.size() ? &args[i + 1] : nullptr;
    QVX_TRY_ASSIGN(const FlagWord word, ReadWord(s, next));
    for (const auto& [flag, value] : word.values) QVX_TRY(SetFlag(*flag, value, notices));
    i += word.takesNext ? 2 : 1;
  }
  return nullptr;
}

namespace {

template <class T, class Get>
Result<T> Typed(const FlagSet& set, std::string_view name, FlagType type, Get get) {
  Flag* f = set.Lookup(name);
  if (!f) return Errorf("flag accessed but not defined: %s", name);
  if (f->Type() != type) {
    return Errorf("trying to get %s value of flag of type %s", TypeWord(type), f->TypeName());
  }
  return get(*f);
}

}  // namespace

Result<bool> FlagSet::GetBool(std::string_view name) const {
  return Typed<bool>(*this, name, FlagType::Bool, [](const Flag& f) { return f.BoolValue(); });
}
Result<std::string> FlagSet::GetString(std::string_view name) const {
  return Typed<std::string>(*this, name, FlagType::String, [](const Flag& f) { return f.StringValue(); });
}
Result<std::vector<std::string>> FlagSet::GetStringArray(std::string_view name) const {
  return Typed<std::vector<std::string>>(*this, name, FlagType::StringArray,
                                         [](const Flag& f) { return f.ListValue(); });
}

std::vector<std::shared_ptr<Flag>> FlagSet::Sorted() const {
  std::vector<std::shared_ptr<Flag>> out;
  for (const auto& [name, flag] : flags_) out.push_back(flag);
  return out;
}

bool FlagSet::HasAvailableFlags() const {
  // Deprecated flags count as hidden here, because MarkDeprecated also hides them.
  return std::any_of(flags_.begin(), flags_.end(), [](const auto& kv) { return !kv.second->Hidden(); });
}

namespace {

// The type word shown after the flag's name; switches show none.
std::string VarName(const Flag& f) {
  // Gives heads such as "--name string", "--tags strings" and "--count int", and "--verbose" with
  // no type word.
  switch (f.Type()) {
    case FlagType::Bool: return "";
    case FlagType::StringSlice: return "strings";
    default: return f.TypeName();
  }
}

// Compares the default's text, so a default equal to the type's zero is left out of the usage
// line.
bool DefaultIsZero(const Flag& f) {
  switch (f.Type()) {
    case FlagType::Bool: return f.DefValue() == "false";
    case FlagType::Int: return f.DefValue() == "0";
    case FlagType::String: return f.DefValue().empty();
    case FlagType::StringSlice:
    case FlagType::StringArray: return f.DefValue() == "[]";
  }
  return true;
}

}  // namespace

std::string FlagSet::FlagUsages() const {
  struct Line {
    std::string head, usage;
  };
  std::vector<Line> lines;
  size_t maxLen = 0;
  for (const auto& [name, flag] : flags_) {
    const Flag& f = *flag;
    if (f.Hidden()) continue;
    // Long-only heads start with six blanks, the width of "  -x, ", so that the long names line
    // up.
    std::string head = f.Shorthand().empty() ? "      --" + f.Name() : "  -" + f.Shorthand() + ", --" + f.Name();
    if (std::string var = VarName(f); !var.empty()) head += " " + var;
    // An optional value is shown as [=value], except the usual true of a switch; a string shows it
    // quoted, as in --color string[="auto"].
    if (!f.NoOptDefVal().empty() && !(f.Type() == FlagType::Bool && f.NoOptDefVal() == "true")) {
      head += f.Type() == FlagType::String ? "[=\"" + f.NoOptDefVal() + "\"]" : "[=" + f.NoOptDefVal() + "]";
    }
    // Heads "  -v, --verbose" (15) and "      --name string" (19) give maxLen 20. They then get 7
    // and 3 blanks, so both usage texts start after 22 columns, maxLen + 2.
    maxLen = std::max(maxLen, head.size() + 1);
    std::string usage = f.Usage();
    if (!DefaultIsZero(f)) {
      usage += f.Type() == FlagType::String ? " (default " + support::Quote(f.DefValue()) + ")"
                                            : " (default " + f.DefValue() + ")";
    }
    if (!f.Deprecated().empty()) usage += " (DEPRECATED: " + f.Deprecated() + ")";
    lines.push_back({std::move(head), std::move(usage)});
  }
  std::string out;
  for (const auto& line : lines) {
    // Two blanks at least between the longest head and its usage text.
    out += line.head + std::string(maxLen - line.head.size() + 2, ' ');
    // Continuation lines of a multi-line usage text stay in the usage column.
    for (char c : line.usage) {
      out += c;
      if (c == '\n') out += std::string(maxLen + 2, ' ');
    }
    out += '\n';
  }
  return out;
}

}  // namespace quorvex::cli
