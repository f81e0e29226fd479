/*
 * Builds the console table of an ended job's summary, logs it as one block, and saves the detailed
 * summary as JSON. PrettyPrint lays out the rows that SummaryTable returns. SaveJobSummary writes
 * a unique temporary file beside result.json, syncs it and then replaces result.json with it.
 */
#include "pipeline/jobmanager/job_summary_manager.h"

#include <algorithm>
#include <filesystem>

#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/fileutils/fileutils.h"
#include "foundation/global/global.h"
#include "foundation/lumber/logger.h"
#include "foundation/terminal/terminal_helper.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "support/duration.h"
#include "support/format.h"
#include "support/strings.h"
#include "support/utf8_path.h"

namespace quorvex::jobmanager {
namespace {

constexpr unsigned kFileMode = 0644;

// A percentage row's value: "%.2f%%" of the stat, coloured when `colour`.
std::string Percent(const terminal::TerminalHelper& th, float value, bool colour, int code) {
  const std::string text = support::Sprintf("%.2f%%", value);
  return colour ? th.Colored(text, code) : text;
}

// Case is ignored through the upper-casing, so "passed" and "PASSED" both match; an empty or
// unknown status counts as not good, which colours the time red.
bool GoodStatus(std::string_view status) {
  static constexpr std::string_view kGood[] = {"COMPLETED", "INITIATED", "RUNNING", "SKIPPED", "IGNORED", "PASSED"};
  const std::string upper = support::ToUpper(status);
  return std::find(std::begin(kGood), std::end(kGood), upper) != std::end(kGood);
}

}  // namespace

std::vector<Pair> JobSummaryManager::SummaryTable(const JobSummary& summary) const {
  const terminal::TerminalHelper& th = deps_.th;
  // A stage type missing from the map yields zero-valued stats, so each of the four kinds still
  // gets both of its rows.
  const auto stats = [&](const char* type) {
    auto it = summary.TotalStageInfo.find(type);
    return it == summary.TotalStageInfo.end() ? StageStats{} : it->second;
  };
  int64_t totalStages = 0;
  // Sums every type present in the map, including types other than the four listed below.
  for (const auto& [type, s] : summary.TotalStageInfo) totalStages += s.TotalStage;

  std::vector<Pair> rows = {
      {"Test Execution Time", th.Colored(support::EscapeControlCharacters(summary.JobTestExecutionTime),
                                         GoodStatus(summary.Status) ? terminal::kHiGreen : terminal::kHiRed)},
      {"Job Duration Time", support::FormatDuration(summary.TotalTime)},
      {"Total Tasks", support::Sprintf("%v", summary.TotalTasks)},
      {"Cumulative Time Consumed", support::FormatDuration(summary.BuildTimeConsumed)},
      {"Total Stages", support::Sprintf("%v", totalStages)},
  };
  // Each pair is the word shown in the row and the key looked up in TotalStageInfo, so "pre" reads
  // "prerun"; this order fixes the row order.
  const std::pair<const char*, const char*> kinds[] = {
      {"discovery", "test_discovery"}, {"pre", "prerun"}, {"test", "scenario"}, {"post", "postrun"}};
  for (const auto& [word, type] : kinds) {
    const StageStats s = stats(type);
    // The pass value turns green only at 100 or above, and the failed value turns red at anything
    // above 0.
    rows.push_back({support::Sprintf("Pass %s stage percentage", word),
                    Percent(th, s.StagePassPercent, s.StagePassPercent >= 100, terminal::kHiGreen)});
    rows.push_back({support::Sprintf("Failed %s stage percentage", word),
                    Percent(th, s.StageFailedPercent, s.StageFailedPercent > 0, terminal::kHiRed)});
  }
  rows.push_back({"Failed Tasks", support::Sprintf("%v", summary.FailedTasks)});
  return rows;
}

void JobSummaryManager::PrettyPrint(const JobSummary& summary) const {
  // One message: what other tasks log meanwhile comes before or after the
  // block, never inside the table.
  std::string block = support::Sprintf("\n%s\n", deps_.th.JobStatus(summary.Status, true));
  const std::vector<Pair> rows = SummaryTable(summary);
  size_t width = 0;
  // The widest key sets the padding: a key of n characters gets width - n + 4 spaces, so with keys
  // of 10 and 25 characters the shorter one gets 19.
  for (const auto& row : rows) width = std::max(width, row.First.size());
  for (const auto& row : rows) {
    block += support::Sprintf("\n%s%s:%s%s", std::string(4, ' '), deps_.th.Bold(row.First),
                              std::string(width - row.First.size() + 4, ' '), row.Second);
  }
  block += "\n";
  deps_.logger.Infof("%s", block);
}

support::error JobSummaryManager::SaveJobSummary(const JobDetailedSummary& summary) const {
  const std::string content = support::ToJson(summary, 4);

  QVX_TRY_ASSIGN(auto target, deps_.cfg.GetTargetDirectory());
  const std::filesystem::path folder = support::Utf8Path(target) / support::Utf8Path(global::WorkDirName);
  const std::string path = (folder / "result.json").string();

  // A path that exists but is not a directory is turned into an error here, even when
  // CreateIfNotExists reported none.
  support::error made = fileutils::CreateIfNotExists(folder.string(), true);
  std::error_code ec;
  if (!made && !std::filesystem::is_directory(folder, ec)) {
    made = support::Errorf("mkdir %s: not a directory", folder.string());
  }
  if (made) return errs::New("ERR::OS::CRT_DIR", "Error while creating the directory " + made.Error(), {}, made);
  // The temporary file sits in the same folder as the target, so ReplaceFile can swap it in by
  // renaming it over result.json.
  auto file = platform::DurableFile::CreateUnique(folder.string(), ".result.json.", kFileMode);
  if (!file.ok()) return errs::New("ERR::OS::OPEN", "Couldn't open source file. " + file.err().Error(), {}, file.err());
  support::error err = file->Write(content);
  if (!err) err = file->SyncAndClose();
  if (!err) err = platform::ReplaceFile(file->path(), path);
  // Any failure after the file was created removes the temporary file, so no partial file is left
  // in the folder.
  if (err) {
    file->Remove();
    return errs::ErrOsWrite(err);
  }
  return nullptr;
}

}  // namespace quorvex::jobmanager
