// The command runner of the language analyzers: a program started directly
// (no shell), bound to the caller's context and to a time limit, with no
// standard input, its two output streams captured.
#pragma once

#include <chrono>

#include "analyzer/core/interfaces.h"

namespace quorvex::cmdrunner {

class Runner final : public core::CommandRunner {
 public:
  struct Deps {
    // A version probe that has not answered by then is ended.
    std::chrono::milliseconds timeLimit{std::chrono::seconds(60)};
  };
  Runner() : Runner(Deps{}) {}
  explicit Runner(Deps deps) : deps_(deps) {}

  core::CommandOutput Run(const support::Context& ctx, const std::string& name,
                          const std::vector<std::string>& args) override;
  core::CommandOutput RunInDir(const support::Context& ctx, const std::string& dir, const std::string& name,
                               const std::vector<std::string>& args) override;

 private:
  Deps deps_;
};

}  // namespace quorvex::cmdrunner
