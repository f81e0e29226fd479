/*
 * Declares one home's flags from the settings table, then marks the hidden and deprecated ones; a
 * row is declared under its main home and, with its second help, under its second home.
 */
#include <string>

#include "foundation/config/settings_table.h"

namespace quorvex::config {

namespace {

void Declare(cli::FlagSet& flags, const Setting& s, std::string_view help) {
  const std::string name(s.key), shorthand(s.shorthand), usage(help);
  // With flagOmitsDefault the flag's default is empty, as for env; Load still reaches the built-in
  // "prod" through BuiltInDefault.
  const std::string_view def = s.flagOmitsDefault ? std::string_view() : s.def;
  switch (s.kind) {
    case cli::FlagType::Bool: flags.Bool(name, shorthand, def == "true", usage); break;
    case cli::FlagType::Int: flags.Int(name, shorthand, def.empty() ? 0 : cli::ParseInt(def).value_or(0), usage); break;
    case cli::FlagType::String: flags.String(name, shorthand, std::string(def), usage); break;
    case cli::FlagType::StringSlice: flags.StringSlice(name, shorthand, {}, usage); break;
    case cli::FlagType::StringArray: flags.StringArray(name, shorthand, {}, usage); break;
  }
}

}  // namespace

void DeclareFlags(cli::FlagSet& flags, FlagHome home) {
  if (home == FlagHome::None) return;
  for (const Setting& s : Settings()) {
    if (s.on == home) Declare(flags, s, s.help);
    if (s.alsoOn == home) Declare(flags, s, s.alsoHelp);
  }
  // Marking runs after every declaration so that each flag it names already exists; a marking
  // failure is ignored.
  for (const Setting& s : Settings()) {
    if (s.on != home && s.alsoOn != home) continue;
    if (s.hidden) (void)flags.MarkHidden(std::string(s.key));
    if (!s.deprecated.empty()) (void)flags.MarkDeprecated(std::string(s.key), std::string(s.deprecated));
  }
}

}  // namespace quorvex::config
