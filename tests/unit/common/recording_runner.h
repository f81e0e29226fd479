// A program runner that starts nothing: it records every spec it is handed
// and answers with what the test scripted, so a test can check the argument
// list a component builds and feed it the output it must handle.
#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/execute/runner.h"

namespace quorvex::testing {

// A program that printed `out` and exited 0.
inline execute::RunResult Printed(std::string out) {
  execute::RunResult result;
  result.out = std::move(out);
  result.started = true;
  return result;
}

// A program that exited with `status`, having printed `err` on stderr.
inline execute::RunResult ExitedWith(int status, std::string err = "") {
  execute::RunResult result;
  result.err = std::move(err);
  result.exitCode = status;
  result.started = true;
  result.error = support::New("exit status " + std::to_string(status));
  return result;
}

class RecordingRunner final : public execute::ProgramRunner {
 public:
  // Answers for a program (the file name of a Program's path) or a command
  // line (the whole line), in order; the last one answers every later run.
  // A run nobody scripted prints nothing and exits 0.
  void Answer(const std::string& key, execute::RunResult result) {
    std::lock_guard lock(mutex_);
    answers_[key].push_back(std::move(result));
  }

  execute::RunResult Run(const support::Context& ctx, const execute::RunSpec& spec) override {
    std::lock_guard lock(mutex_);
    specs_.push_back(spec);
    if (ctx.Done()) {
      execute::RunResult ended;
      ended.error = ctx.Err();
      return ended;
    }
    auto found = answers_.find(KeyOf(spec));
    if (found == answers_.end() || found->second.empty()) return Printed("");
    execute::RunResult answer = found->second.front();
    if (found->second.size() > 1) found->second.pop_front();
    return answer;
  }

  std::vector<execute::RunSpec> Specs() const {
    std::lock_guard lock(mutex_);
    return specs_;
  }

  // Each run's program and arguments; a command line's line and arguments.
  std::vector<std::vector<std::string>> Commands() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& spec : Specs()) {
      if (const auto* program = std::get_if<execute::Program>(&spec.command)) {
        out.push_back({program->path});
        out.back().insert(out.back().end(), program->args.begin(), program->args.end());
      } else {
        const auto& line = std::get<execute::CommandLine>(spec.command);
        out.push_back({line.line});
        out.back().insert(out.back().end(), line.args.begin(), line.args.end());
      }
    }
    return out;
  }

  static std::string KeyOf(const execute::RunSpec& spec) {
    if (const auto* program = std::get_if<execute::Program>(&spec.command)) {
      return std::filesystem::path(program->path).filename().string();
    }
    return std::get<execute::CommandLine>(spec.command).line;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<execute::RunSpec> specs_;
  std::map<std::string, std::deque<execute::RunResult>> answers_;
};

}  // namespace quorvex::testing
