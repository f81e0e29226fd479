#include "discovery/testdiscoverer/testdiscoverer.h"

#include <cctype>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/execute/runner.h"
#include "foundation/lumber/logger.h"
#include "foundation/lumber/lumber.h"
#include "foundation/terminal/terminal_helper.h"
#include "support/format.h"
#include "support/strings.h"

namespace quorvex::testdiscoverer {
namespace {

// How many of a failed command's last lines of output the console shows.
constexpr size_t kShownOutputLines = 10;

// The last non-blank lines of `output`, without trailing white space.
std::vector<std::string> LastLines(std::string_view output, size_t count) {
  std::vector<std::string> lines;
  for (std::string_view line : support::SplitViews(output, '\n')) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    if (!support::Trim(line).empty()) lines.emplace_back(line);
  }
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

}  // namespace

testDiscoverer::testDiscoverer(Deps deps) : deps_(deps), cwd_(deps.cfg.GetTargetDirectory().value_or("")) {}

std::unique_ptr<core::TestDiscover> NewTestDiscoverer(testDiscoverer::Deps deps) {
  return std::make_unique<testDiscoverer>(deps);
}

// The command's own words are what tells the user why it failed: the last
// lines of its error output (or of its output, when it wrote no errors) go
// with the error to the console, and the log file that holds the whole of
// both is named.
support::error testDiscoverer::CommandFailed(const execute::RunResult& run) const {
  std::vector<std::string> extras;
  if (run.started) {
    const std::vector<std::string> lines =
        LastLines(support::Trim(run.err).empty() ? run.out : run.err, kShownOutputLines);
    if (lines.empty()) {
      extras.emplace_back("It printed nothing.");
    } else {
      const std::string log = lumber::DebugLogFile(deps_.cfg.LogConfig);
      std::string shown =
          log.empty() ? "Its output ended with:" : "Its output is in the log file " + log + " and ended with:";
      for (const auto& line : lines) shown += "\n        " + support::EscapeControlCharacters(line);
      extras.push_back(std::move(shown));
    }
  }
  return errs::New("ERR::TSK::DSC", "Unable to run test discoverer " + run.error.Error(), std::move(extras), run.error);
}

void testDiscoverer::PrintResult(int count, const std::string& list) const {
  deps_.logger.Infof("%s", deps_.th.Heading(support::Sprintf("Test Discovery Result: %d", count)));
  deps_.logger.Infof("%s", list);
}

}  // namespace quorvex::testdiscoverer
