/*
 * Decides whether the installed Maven is new enough. validateMavenVersion runs `mvn -v` under the
 * version-probe time limit, MavenVersionOf picks the version from its output, and
 * checkMavenVersionIsCompatible compares it with the floor. A run that fails or prints no version
 * leaves the floor itself, which compares as compatible, so only a reported older Maven is
 * refused.
 */
#include "discovery/frameworks/java/maven_version.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "foundation/errs/errs.h"
#include "foundation/execute/runner.h"
#include "foundation/lumber/logger.h"
#include "support/strings.h"

namespace quorvex::java {
namespace {

// Empty text, a sign, trailing characters or a value past unsigned long long each give nullopt.
std::optional<unsigned long long> WholeNumber(std::string_view part) {
  unsigned long long value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size() || part.empty()) return std::nullopt;
  return value;
}

}  // namespace

// With the floor 3.3.1, 3.10.0 passes (10 > 3 as numbers, though "10" < "3" as text), 3.3 fails
// because it has fewer parts, and 3.3.1 itself passes.
bool checkMavenVersionIsCompatible(std::string_view version, std::string_view floor) {
  const auto have = support::SplitViews(version, '.');
  const auto need = support::SplitViews(floor, '.');
  for (size_t i = 0; i < std::min(have.size(), need.size()); ++i) {
    if (have[i] == need[i]) continue;
    const auto a = WholeNumber(have[i]);
    const auto b = WholeNumber(need[i]);
    if (a && b) return *b < *a;
    return need[i] < have[i];
  }
  return have.size() >= need.size();
}

std::string MavenVersionOf(std::string_view output) {
  // Debian's Maven colours its banner even into a pipe.
  const std::string plain = support::WithoutTerminalSequences(output);
  for (std::string_view line : support::SplitViews(plain, '\n')) {
    if (!line.starts_with("Apache Maven")) continue;
    const auto words = support::SplitViews(line, ' ');
    // "Apache Maven 3.9.6 (...)" splits into words whose third is 3.9.6. A matching line with
    // fewer words is skipped and the search goes on.
    if (words.size() > 2) return support::TrimSpace(words[2]);
  }
  return "";
}

support::error validateMavenVersion(const support::Context& ctx, execute::ProgramRunner& runner,
                                    lumber::Logger& logger) {
  std::string version(kMinMavenVersion);
  execute::RunResult run = runner.Run(
      ctx, {.command = execute::Program{.path = "mvn", .args = {"-v"}}, .timeLimit = execute::kVersionProbeLimit});
  if (run.error) {
    logger.Errorf("error occurred while detecting maven version, err %v", run.error);
  } else if (std::string found = MavenVersionOf(run.out); !found.empty()) {
    version = std::move(found);
  }
  if (!checkMavenVersionIsCompatible(version)) return errs::ErrInvalidMvnVersion(kMinMavenVersion, version);
  return nullptr;
}

}  // namespace quorvex::java
