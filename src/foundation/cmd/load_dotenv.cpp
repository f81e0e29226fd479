#include "foundation/cmd/steps.h"
#include "platform/system.h"
#include "support/dotenv.h"

namespace quorvex::cmd {

support::error loadDotEnv(cli::Command&, const Args&) {
  // A missing, unreadable or malformed file is skipped without a message.
  auto entries = support::ReadDotenvFile(".env");
  if (!entries.ok()) return nullptr;
  for (const auto& entry : *entries) {
    if (!platform::GetEnv(entry.key)) platform::SetEnv(entry.key, entry.value);
  }
  PrintLog("Info: .env file found!");
  return nullptr;
}

}  // namespace quorvex::cmd
