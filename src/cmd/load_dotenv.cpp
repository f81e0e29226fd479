#include <set>

#include "cmd/steps.h"
#include "platform/system.h"
#include "support/dotenv.h"

namespace quorvex::cmd {

support::error loadDotEnv(cli::Command&, const Args&) {
  // A missing, unreadable or malformed file is skipped without a message.
  auto entries = support::ReadDotenvFile(".env");
  if (!entries.ok()) return nullptr;
  // Only variables set before the file was read keep their values: a key the
  // file repeats takes its last value, as the file's author means it to.
  std::set<std::string> preset;
  for (const auto& entry : *entries) {
    if (platform::GetEnv(entry.key)) preset.insert(entry.key);
  }
  for (const auto& entry : *entries) {
    if (!preset.count(entry.key)) platform::SetEnv(entry.key, entry.value);
  }
  PrintLog("Info: .env file found!");
  return nullptr;
}

}  // namespace quorvex::cmd
