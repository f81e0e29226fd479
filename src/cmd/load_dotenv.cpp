#include <set>

#include "cmd/steps.h"
#include "platform/read_file.h"
#include "platform/system.h"
#include "support/dotenv.h"
#include "support/format.h"
#include "support/input_limits.h"

namespace quorvex::cmd {

support::error loadDotEnv(cli::Command&, const Args&) {
  // Only a regular file of bounded size is read: a FIFO would hang the start,
  // a link to a device would never end. A missing file is skipped without a
  // message, one that is refused or unreadable with a warning.
  auto text = platform::ReadRegularFile(".env", support::kMaxStartupFileBytes);
  if (!text.ok()) {
    const auto* failure = support::As<platform::ReadFileError>(text.err());
    if (!failure || failure->kind != platform::ReadFailure::NotFound) {
      PrintLog(support::Sprintf("Warning: .env not loaded: %v", text.err()));
    }
    return nullptr;
  }
  auto parsed = support::ParseDotenvLines(*text);
  for (const auto& problem : parsed.problems) {
    PrintLog(support::Sprintf("Warning: .env: %s; the line is skipped", problem));
  }
  // Only variables set before the file was read keep their values: a key the
  // file repeats takes its last value, as the file's author means it to.
  std::set<std::string> preset;
  for (const auto& entry : parsed.entries) {
    if (platform::GetEnv(entry.key)) preset.insert(entry.key);
  }
  for (const auto& entry : parsed.entries) {
    if (!preset.count(entry.key)) platform::SetEnv(entry.key, entry.value);
  }
  PrintLog("Info: .env file found!");
  return nullptr;
}

}  // namespace quorvex::cmd
