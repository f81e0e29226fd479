// Runs the `git` program found on the search path, directly (no shell) with
// an argument list, in the repository's folder.
#pragma once

#include <string>
#include <vector>

#include "support/context.h"
#include "support/result.h"
#include "foundation/execute/fwd.h"

namespace quorvex::gitclient {

class GitCommand {
 public:
  // `git` is the program's path; `dir` the folder the commands run in (empty:
  // the working directory).
  GitCommand(const support::Context& ctx, execute::ProgramRunner& runner, std::string git, std::string dir)
      : ctx_(ctx), runner_(runner), git_(std::move(git)), dir_(std::move(dir)) {}

  // The command's standard output, trimmed of surrounding white space. A
  // start failure or an exit status other than 0 is an error. Git's warnings
  // on standard error are left out, so they never mix with the record's
  // texts.
  support::Result<std::string> Run(std::vector<std::string> args) const;

 private:
  const support::Context& ctx_;
  execute::ProgramRunner& runner_;
  std::string git_;
  std::string dir_;
};

// The path of `git` on the search path; empty when there is none.
std::string FindGit();

}  // namespace quorvex::gitclient
