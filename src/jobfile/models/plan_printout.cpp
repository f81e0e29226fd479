// The execution plan: how the job will run, printed right after the job file
// is loaded. Each block prints nothing when it has nothing to show.
#include <algorithm>
#include <string>
#include <string_view>

#include "foundation/lumber/logger.h"
#include "foundation/terminal/terminal_helper.h"
#include "jobfile/models/url_credentials.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "support/strings.h"

namespace quorvex::models {

namespace {

// Separates a label from its value and indents nested lines; twice-indented items use two of them.
constexpr std::string_view kIndent = "    ";
constexpr int kCyan = 36;
constexpr int kBrightGreen = 92;
constexpr int kBrightRed = 91;
// Used both as the added artefact's name and as its single path.
constexpr std::string_view kPerformanceStats = "performanceStats";

// Gives every printing helper one shared layout; it holds only references, so the logger and
// terminal must outlive it.
class PlanPrinter {
 public:
  PlanPrinter(lumber::Logger& logger, const terminal::TerminalHelper& terminal)
      : logger_(logger), terminal_(terminal) {}

  // A value in cyan, with any credentials of a URL in it hidden.
  std::string Cyan(std::string_view value) const { return terminal_.Colored(MaskURLCredentials(value), kCyan); }

  // "<label>:<indent><cyan value>"
  void Line(std::string_view label, std::string_view value) { logger_.Infof("%s:%s%s", label, kIndent, Cyan(value)); }
  // "<indent><label>:<indent><cyan value>"
  void Field(std::string_view label, std::string_view value) {
    logger_.Infof("%s%s:%s%s", kIndent, label, kIndent, Cyan(value));
  }
  // A heading of its own, then one twice-indented line per item.
  void List(std::string_view label, const TextList& items) {
    // The heading prints even for an empty list; callers check emptiness first.
    logger_.Infof("%s%s:", kIndent, label);
    for (const auto& item : items) Item(item);
  }
  void Item(std::string_view value) { logger_.Infof("%s%s%s", kIndent, kIndent, Cyan(value)); }
  void Title(std::string_view title) { logger_.Infof(title); }

  lumber::Logger& logger() { return logger_; }
  const terminal::TerminalHelper& terminal() const { return terminal_; }

 private:
  lumber::Logger& logger_;
  const terminal::TerminalHelper& terminal_;
};

// Both a matrix and autosplit give "hybrid"; neither prints no Mode line.
void PrintMode(const ZentrailYamlConfig& job, PlanPrinter& out) {
  if (!job.Matrix.empty() && job.AutoSplit) {
    out.Line("Mode", "hybrid");
  } else if (job.AutoSplit) {
    out.Line("Mode", "autosplit");
  } else if (!job.Matrix.empty()) {
    out.Line("Mode", "matrix");
  }
}

// An empty platform hides the whole block even when a link is set, while the URL line prints,
// possibly empty, once a platform exists.
void PrintSourcePayload(const SourcePayload& source, PlanPrinter& out) {
  if (source.Platform.empty()) return;
  out.Line("Source Payload Platform", source.Platform);
  if (!source.GitProvider.empty()) out.Line("Source Payload Git Provider", source.GitProvider);
  out.Line("Source Payload URL", source.Link);
  if (!source.Ref.empty()) out.Line("Source Payload Ref", source.Ref);
  // The loader always sets the switch; a model built elsewhere may not have.
  if (source.VerifySSL.has_value()) {
    // Colored directly rather than through Cyan, so true shows green and false red.
    const std::string shown =
        *source.VerifySSL ? out.terminal().Colored("true", kBrightGreen) : out.terminal().Colored("false", kBrightRed);
    out.logger().Infof("Source Payload Verify SSL certificate:%s%s", kIndent, shown);
  }
}

// For example, parallelism 4 with macParallelism 2 prints " Mac - 2  Default - 4"; parallelism 4
// alone prints " 4". The "Default" word appears only beside a per-OS value.
void PrintParallelism(const ZentrailYamlConfig& job, PlanPrinter& out) {
  if (job.Parallelism <= 0 && job.MacParallelism <= 0 && job.LinuxParallelism <= 0 && job.WinParallelism <= 0) {
    return;
  }
  const std::string mac = job.MacParallelism > 0 ? support::Sprintf(" Mac - %d", job.MacParallelism) : "";
  const std::string linux = job.LinuxParallelism > 0 ? support::Sprintf(" Linux - %d", job.LinuxParallelism) : "";
  const std::string windows = job.WinParallelism > 0 ? support::Sprintf(" Windows - %d", job.WinParallelism) : "";
  std::string fallback;
  if (job.Parallelism > 0) {
    const bool perOS = !mac.empty() || !linux.empty() || !windows.empty();
    fallback = support::Sprintf(" %s%d", perOS ? " Default - " : "", job.Parallelism);
  }
  out.Line("Parallelism", mac + linux + windows + fallback);
}

// A framework with no name prints nothing; once named, discoveryType is printed last even when
// empty.
void PrintFramework(const Framework& framework, PlanPrinter& out) {
  if (framework.Name.empty()) return;
  out.Title("Framework:");
  out.Field("Name", framework.Name);
  if (!framework.WorkingDirectory.empty()) out.Field("WorkingDirectory", framework.WorkingDirectory);
  if (!framework.Flags.empty()) out.List("Flags", framework.Flags);
  if (!framework.DiscoveryFlags.empty()) out.List("Discovery Flags", framework.DiscoveryFlags);
  if (!framework.DiscoveryMode.empty()) out.Field("Discovery Mode", framework.DiscoveryMode);
  if (!framework.RunnerFlags.empty()) out.List("Runner Flags", framework.RunnerFlags);
  if (framework.AdditionalArgs.has_value()) {
    const AdditionalArgs& args = *framework.AdditionalArgs;
    out.logger().Infof("%sAdditional Args:", kIndent);
    // discoveryLevel prints even when empty, whereas discoveryCommand prints only when set.
    out.logger().Infof("%s%s%s", kIndent, kIndent, "discoveryLevel: " + out.Cyan(args.DiscoveryLevel));
    if (!args.DiscoveryCommand.empty()) {
      out.logger().Infof("%s%s%s", kIndent, kIndent, "discoveryCommand: " + out.Cyan(args.DiscoveryCommand));
    }
  }
  out.Field("discoveryType", framework.DiscoveryType);
}

void PrintArtefacts(const std::vector<UploadArtefactsStruct>& artefacts, PlanPrinter& out) {
  if (artefacts.empty()) return;
  out.Title("Artefacts:");
  for (const auto& artefact : artefacts) {
    // A single path sits on the artefact's own line; zero or several paths give a bare name line
    // followed by one item per path, so an artefact without paths shows only its name.
    if (artefact.Path.size() == 1) {
      out.logger().Infof("%s%s:%s%s", kIndent, artefact.Name, kIndent, out.Cyan(artefact.Path.front()));
      continue;
    }
    out.logger().Infof("%s%s", kIndent, artefact.Name);
    for (const auto& path : artefact.Path) out.Item(path);
  }
}

void PrintPlainList(std::string_view title, const TextList& items, PlanPrinter& out) {
  if (items.empty()) return;
  out.Title(title);
  for (const auto& item : items) out.logger().Infof("%s%s", kIndent, out.Cyan(item));
}

// Only the first label that reads high, medium or low in any letter case is shown, lowercased. For
// example, ["nightly", "HIGH", "low"] prints "high".
void PrintPriority(const TextList& labels, PlanPrinter& out) {
  for (const auto& label : labels) {
    const std::string lower = support::ToLower(label);
    if (lower == "high" || lower == "medium" || lower == "low") {
      out.Line("Job Priority", lower);
      return;
    }
  }
}

}  // namespace

// Not const, because it may append the performanceStats artefact to UploadArtefacts; anything
// reading that list after the printout sees the added entry.
void ZentrailYamlConfig::PrettyPrint(lumber::Logger& logger, const terminal::TerminalHelper& terminal) {
  PlanPrinter out(logger, terminal);
  logger.Infof("\n%s", terminal.Heading("Execution Plan"));
  PrintMode(*this, out);
  PrintSourcePayload(SourcePayload, out);
  PrintParallelism(*this, out);
  if (!Runson.empty()) out.Line("Runson", Runson);
  if (Concurrency > 0) out.Line("Concurrency", std::to_string(Concurrency));
  if (FailFast.MaxNumberOfTests.has_value()) {
    out.Title("Fail Fast:");
    out.Field("Max Number of Tests", std::to_string(*FailFast.MaxNumberOfTests));
  }
  PrintFramework(Framework, out);
  out.Line("Report", Report ? "enabled" : "disabled");
  // The job file may name the artefact itself; two of one name would clash
  // on the remote machines, so the user's stands.
  const bool named = std::any_of(UploadArtefacts.begin(), UploadArtefacts.end(),
                                 [](const UploadArtefactsStruct& a) { return a.Name == kPerformanceStats; });
  // The name check also keeps a second call from adding the artefact twice.
  if (CaptureCSVResult && !named) {
    UploadArtefacts.push_back(
        UploadArtefactsStruct{std::string(kPerformanceStats), {std::string(kPerformanceStats)}, {}});
  }
  PrintArtefacts(UploadArtefacts, out);
  PrintPlainList("Cache Directories:", CacheDirectories, out);
  PrintPlainList("Data Json:", DataJSONPath, out);
  PrintPriority(JobLabel, out);
  // The empty line closes the plan off from the output that follows.
  logger.Infof("");
}

}  // namespace quorvex::models
