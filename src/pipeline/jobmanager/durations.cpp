/*
 * Turns pairs of service timestamps into durations with SpanBetween, logging one warning per
 * faulty span, and measures a whole job from them. MeasureJob measures the execution span first.
 * It reuses that span for the total when DurationBounds gives the same start and end, and measures
 * the total separately otherwise. Each task's span is recorded in order and is added to the
 * cumulative time only while the sum does not overflow.
 */
#include "pipeline/jobmanager/durations.h"

#include "foundation/lumber/logger.h"
#include "pipeline/jobmanager/job.h"
#include "support/strings.h"

namespace quorvex::jobmanager {

std::chrono::nanoseconds ServiceSpan(lumber::Logger& logger, std::string_view what, const support::Timestamp& start,
                                     const support::Timestamp& end) {
  const support::Span span = support::SpanBetween(start, end);
  // The name comes from the service, so control characters are escaped before it goes into a log
  // line.
  const std::string named = support::EscapeControlCharacters(what);
  switch (span.fault) {
    case support::Span::Fault::kNone: break;
    case support::Span::Fault::kEndBeforeStart:
      logger.Warnf("The service's times of %s end before they start (from %s to %s): its duration counts as 0", named,
                   start.Format(), end.Format());
      break;
    case support::Span::Fault::kTooLong:
      logger.Warnf(
          "The service's times of %s span more than a duration holds (from %s to %s): its duration counts "
          "as 0",
          named, start.Format(), end.Format());
      break;
  }
  return span.length;
}

JobDurations MeasureJob(lumber::Logger& logger, const Job& job) {
  JobDurations out;
  const std::string jobName = "job " + job.ID;
  out.execution = ServiceSpan(logger, jobName, job.StartTime, job.EndTime);
  const auto [from, to] = job.DurationBounds();
  // The same span twice is reported once.
  out.total = from == job.StartTime && to == job.EndTime ? out.execution : ServiceSpan(logger, jobName, from, to);
  for (const auto& task : job.Tasks) {
    const std::string taskName = "task " + task.ID;
    const auto length = ServiceSpan(logger, taskName, task.StartTime, task.EndTime);
    out.tasks.push_back(length);
    std::chrono::nanoseconds::rep sum = 0;
    // __builtin_add_overflow returns true when the sum overflows. That task keeps its own entry in
    // tasks but is left out of cumulative, and later tasks may still be added.
    if (__builtin_add_overflow(out.cumulative.count(), length.count(), &sum)) {
      logger.Warnf(
          "The service's times of %s carry the tasks' time together past what a duration holds: it is left "
          "out of the cumulative time",
          support::EscapeControlCharacters(taskName));
      continue;
    }
    out.cumulative = std::chrono::nanoseconds(sum);
  }
  return out;
}

}  // namespace quorvex::jobmanager
