// Command-line flags in the go style: long names with an optional one-letter
// short form, "--f=v", "--f v", "-f v", "-fv", clusters of switches ("-vz"),
// "--" to end the flags, switches that take no value, integers, texts,
// comma-separated lists (values add up over occurrences) and lists that keep
// each occurrence whole. Flags are shared by handle so that a parent's
// persistent flag and the copy merged into a sub-command are one value.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"

namespace quorvex::cli {

enum class FlagType { Bool, Int, String, StringSlice, StringArray };

class Flag {
 public:
  Flag(std::string name, std::string shorthand, std::string usage, FlagType type);

  const std::string& Name() const { return name_; }
  const std::string& Shorthand() const { return shorthand_; }
  const std::string& Usage() const { return usage_; }
  FlagType Type() const { return type_; }
  // The type's word as usage lines and errors show it.
  std::string TypeName() const;

  // The default as text ("false", "0", "", "[]", or the declared value).
  const std::string& DefValue() const { return defValue_; }
  // The value used when the flag is given without one (switches: "true").
  const std::string& NoOptDefVal() const { return noOptDefVal_; }

  bool Changed() const { return changed_; }
  bool Hidden() const { return hidden_; }
  const std::string& Deprecated() const { return deprecated_; }

  // Parses `text` into the flag's value; lists add up after the first call.
  support::error Set(std::string_view text);

  bool BoolValue() const { return bool_; }
  int64_t IntValue() const { return int_; }
  const std::string& StringValue() const { return string_; }
  const std::vector<std::string>& ListValue() const { return list_; }

 private:
  friend class FlagSet;

  std::string name_, shorthand_, usage_;
  FlagType type_;
  std::string defValue_, noOptDefVal_, deprecated_;
  bool hidden_ = false;
  bool changed_ = false;
  bool listTouched_ = false;

  bool bool_ = false;
  int64_t int_ = 0;
  std::string string_;
  std::vector<std::string> list_;
};

class FlagSet {
 public:
  // Declarations. A name or short form declared twice is a programming error
  // and aborts, as a duplicate declaration can only come from our own code.
  Flag& Bool(const std::string& name, const std::string& shorthand, bool def, const std::string& usage);
  Flag& Int(const std::string& name, const std::string& shorthand, int64_t def, const std::string& usage);
  Flag& String(const std::string& name, const std::string& shorthand, const std::string& def, const std::string& usage);
  Flag& StringSlice(const std::string& name, const std::string& shorthand, const std::vector<std::string>& def,
                    const std::string& usage);
  Flag& StringArray(const std::string& name, const std::string& shorthand, const std::vector<std::string>& def,
                    const std::string& usage);

  // Adds a flag declared elsewhere, unless one of that name is already here.
  // The short form is dropped when another flag here already has it.
  void AddFlag(const std::shared_ptr<Flag>& flag);
  void AddFlagSet(const FlagSet& other);

  support::error MarkHidden(const std::string& name);
  // A deprecated flag is hidden from usage and still accepted; using it adds
  // a notice with `message`.
  support::error MarkDeprecated(const std::string& name, const std::string& message);

  Flag* Lookup(std::string_view name) const;
  Flag* ShorthandLookup(char c) const;

  // Parses `args`; positional words (and everything after "--") end up in
  // Args(). Notices for the user (deprecations) are appended to `notices`.
  support::error Parse(const std::vector<std::string>& args, std::string& notices);
  const std::vector<std::string>& Args() const { return args_; }

  // Whether `arg` is read as flags: a word of two or more characters that
  // starts with "-", other than "--", which ends the flags.
  static bool IsFlagWord(const std::string& arg);
  // How many words the flag word `args[i]` takes as Parse reads it, without
  // setting anything: 2 when the word after it is its value, else 1; the
  // error Parse would give for it when it cannot be read.
  support::Result<size_t> WordsTaken(const std::vector<std::string>& args, size_t i) const;
  // The error Parse gives for the first flag of `args` (before any "--")
  // that this set does not declare, reading values as Parse does; nil when
  // there is none.
  support::error Undeclared(const std::vector<std::string>& args) const;

  support::Result<bool> GetBool(std::string_view name) const;
  support::Result<std::string> GetString(std::string_view name) const;
  support::Result<std::vector<std::string>> GetStringArray(std::string_view name) const;

  // Every flag, sorted by name.
  std::vector<std::shared_ptr<Flag>> Sorted() const;
  bool HasAvailableFlags() const;  // any flag that is not hidden

  // The usage lines of the visible flags, sorted by name, one per line, with
  // the usage column aligned.
  std::string FlagUsages() const;

 private:
  // One flag word read: the flags it names, each with its value, and whether
  // its last flag took the word after it (`next`, absent at the end).
  struct FlagWord {
    std::vector<std::pair<Flag*, std::string>> values;
    bool takesNext = false;
  };
  support::Result<FlagWord> ReadWord(const std::string& arg, const std::string* next) const;

  Flag& Declare(const std::string& name, const std::string& shorthand, const std::string& usage, FlagType type);
  support::error SetFlag(Flag& flag, std::string_view value, std::string& notices);

  std::map<std::string, std::shared_ptr<Flag>, std::less<>> flags_;
  std::map<char, std::shared_ptr<Flag>> shorthands_;
  std::vector<std::string> args_;
};

// Go's strconv rules, shared with the configuration reader. A failure says
// plainly what is wanted ("a whole number is wanted"), for the flag error
// that names the flag and the value in front of it.
support::Result<bool> ParseBool(std::string_view text);
support::Result<int64_t> ParseInt(std::string_view text);  // base from prefix: 0x, 0o, 0b, 0

// Comma-separated values with double quotes, as lists of flags read them.
support::Result<std::vector<std::string>> ReadAsCSV(std::string_view text);
std::string WriteAsCSV(const std::vector<std::string>& values);

}  // namespace quorvex::cli
