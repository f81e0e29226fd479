/*
 * Decides from the stored job's status whether tracking ends and whether the end gets an error
 * line, by exact match against two fixed lists, with "failed" judged by its tasks.
 */
#include "pipeline/jobmanager/status_rules.h"

#include <algorithm>

namespace quorvex::jobmanager {

TrackingDecision DecideTracking(const Job& stored, bool verbose) {
  static constexpr std::string_view kGoodEnd[] = {"completed", "skipped", "ignored", "passed"};
  static constexpr std::string_view kBadEnd[] = {"aborted", "ostrel_error", "timeout", "stopped", "error"};
  const std::string_view status = stored.Status;
  if (std::find(std::begin(kGoodEnd), std::end(kGoodEnd), status) != std::end(kGoodEnd)) return {true, false};
  if (std::find(std::begin(kBadEnd), std::end(kBadEnd), status) != std::end(kBadEnd)) return {true, true};
  if (status == "failed") {
    const bool running =
        std::any_of(stored.Tasks.begin(), stored.Tasks.end(), [](const Task& t) { return t.Status == "running"; });
    // Example: tasks ["completed", "running"] keep a failed job going; once none is running it
    // ends.
    if (running) return {false, false};
    return {true, verbose};
  }
  return {false, false};
}

}  // namespace quorvex::jobmanager
