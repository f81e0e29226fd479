// Every setting of the program, one row each: its flag on the command line,
// its key in the configuration file, its JQW_ environment variable, its
// built-in default and the Config fields it fills. The command tree declares
// its flags from the table and Load reads the layers by it, so a setting is
// added or changed in one place.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/config/config.h"
#include "foundation/lumber/logging_config.h"
#include "support/cli/flag_set.h"

namespace quorvex::config {

// The command whose persistent flag set declares a setting's flag.
enum class FlagHome { None, Root, Analyze, Serve };

// A field that a setting fills.
using Target = std::variant<std::monostate, bool Config::*, int64_t Config::*, std::string Config::*,
                            std::vector<std::string> Config::*, std::vector<Var> Config::*,
                            bool lumber::LoggingConfig::*, std::string lumber::LoggingConfig::*>;

struct Setting {
  // The flag's name and the lookup key of the other layers, letters case
  // ignored; a dot steps into a section of the configuration file.
  std::string_view key{};
  FlagHome on = FlagHome::None;  // None: no flag
  std::string_view shorthand{};
  // The value's kind: the flag's type, and how the built-in default reads.
  cli::FlagType kind = cli::FlagType::String;
  // The built-in default as text ("true", "0", "prod"); empty: none. The flag
  // declares it too unless flagOmitsDefault.
  std::string_view def{};
  std::string_view help{};
  bool hidden = false;
  std::string_view deprecated{};  // non-empty: the flag is deprecated with this notice
  // The environment variable; empty for a setting of the command line only.
  std::string_view env{};
  // The fields filled. A field fed by several settings reads them in table
  // order: a switch is on when any is true, a text or integer takes the last
  // non-empty or non-zero value.
  std::array<Target, 2> into{};
  // The flag declares its kind's zero value, so its help shows no default.
  bool flagOmitsDefault = false;
  // A sub-command that declares the flag again with its own help; there it
  // shadows the root's flag.
  FlagHome alsoOn = FlagHome::None;
  std::string_view alsoHelp{};
};

// The rows in the order Load fills the record.
std::span<const Setting> Settings();

// Declares the flags of the settings at home `home` on `flags`, with their
// hidden and deprecated marks.
void DeclareFlags(cli::FlagSet& flags, FlagHome home);

}  // namespace quorvex::config
