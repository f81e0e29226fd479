// Durations made from the service's times, as the run shows and sums them.
// A task or stage that has not ended (or never started) counts 0; a span
// that cannot be right, an end before its start or one longer than a
// duration holds, counts 0 and is reported once, as the service's fault; a
// sum leaves out what would carry it past what a duration holds, and says so.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "foundation/lumber/fwd.h"
#include "support/timestamp.h"

namespace quorvex::jobmanager {

struct Job;

// The span from `start` to `end` of what `what` names ("task <ID>", "stage
// <name>": the service's text, escaped here), a warning on `logger` when it
// cannot be right.
std::chrono::nanoseconds ServiceSpan(lumber::Logger& logger, std::string_view what, const support::Timestamp& start,
                                     const support::Timestamp& end);

// The durations of an ended job, each of its spans reported at most once.
struct JobDurations {
  std::chrono::nanoseconds total{0};            // the job's duration (Job::Duration)
  std::chrono::nanoseconds execution{0};        // from its start to its end
  std::chrono::nanoseconds cumulative{0};       // its tasks' together
  std::vector<std::chrono::nanoseconds> tasks;  // each task's, in the job's order
};
JobDurations MeasureJob(lumber::Logger& logger, const Job& job);

}  // namespace quorvex::jobmanager
