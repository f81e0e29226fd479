// Prints the summary of an ended job as a status line and a key/value table,
// and saves it as `.quorvex/result.json` in the target directory. Holds no
// state between calls.
#pragma once

#include <string>
#include <vector>

#include "pipeline/jobmanager/summary.h"
#include "support/error.h"
#include "foundation/config/fwd.h"
#include "foundation/lumber/fwd.h"
#include "foundation/terminal/fwd.h"

namespace quorvex::jobmanager {

class JobSummaryManager {
 public:
  // What the manager borrows; each must outlive it.
  struct Deps {
    lumber::Logger& logger;
    const terminal::TerminalHelper& th;
    const config::Config& cfg;  // the target directory
  };
  explicit JobSummaryManager(Deps deps) : deps_(deps) {}

  // Logs the status badge, the table (SummaryTable) with its keys lined up,
  // and an empty line, all at info level.
  void PrettyPrint(const JobSummary& summary) const;

  // The rows of the printed table, in order, with their values coloured
  // where the summary calls for it.
  std::vector<Pair> SummaryTable(const JobSummary& summary) const;

  // Writes the summary as JSON indented by four blanks to
  // <target directory>/.quorvex/result.json, replacing the file whole: the
  // folder is made when missing, the new content goes to a file of its own
  // beside it and is renamed over the old one, so a reader never sees half a
  // summary and a link planted at that name is replaced, not followed.
  support::error SaveJobSummary(const JobDetailedSummary& summary) const;

 private:
  Deps deps_;
};

}  // namespace quorvex::jobmanager
