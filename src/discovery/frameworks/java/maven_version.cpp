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

std::vector<std::string_view> SplitAt(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::optional<unsigned long long> WholeNumber(std::string_view part) {
  unsigned long long value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size() || part.empty()) return std::nullopt;
  return value;
}

// Debian's Maven colours its banner even into a pipe: ESC '[' parameters,
// then one final byte.
std::string WithoutEscapes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x1b') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= '@' && text[i] <= '~')) ++i;
    }
  }
  return out;
}

}  // namespace

bool checkMavenVersionIsCompatible(std::string_view version, std::string_view floor) {
  const auto have = SplitAt(version, '.');
  const auto need = SplitAt(floor, '.');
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
  const std::string plain = WithoutEscapes(output);
  for (std::string_view line : SplitAt(plain, '\n')) {
    if (!line.starts_with("Apache Maven")) continue;
    const auto words = SplitAt(line, ' ');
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
