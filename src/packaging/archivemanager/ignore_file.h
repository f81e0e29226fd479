// The one ignore file of an archive: the first of ".quorvexignore",
// ".zentrailignore" and ".gitignore" in the target directory that can be read.
// Ignore files elsewhere are never consulted.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "support/ignore.h"

namespace quorvex::archivemanager {

inline constexpr std::array<std::string_view, 3> kIgnoreFileNames = {".quorvexignore", ".zentrailignore", ".gitignore"};

struct IgnoreFile {
  std::string path;  // empty when none was found
  support::IgnoreRules rules;
};

IgnoreFile ChooseIgnoreFile(const std::string& targetDir);

}  // namespace quorvex::archivemanager
