/*
 * Builds the tunnel program's command lines. CommonArgs gathers the arguments every instance
 * shares: credentials, the loopback callback URL with its port, the environment, the name and the
 * split extra arguments. InstanceArgs copies those and adds each instance's info port and log
 * file. MaskKey returns a copy whose key values are starred.
 */
#include "tunnel/tunnelmanager/command_line.h"

#include <filesystem>

#include "foundation/global/global.h"
#include "support/format.h"
#include "support/utf8_path.h"

namespace quorvex::tunnelmanager {

std::string TunnelEnv(std::string_view env) {
  // An environment with no tunnel endpoint falls back to "zr-prod".
  return global::Endpoint(global::TUNNEL_ENV, env).value_or("zr-prod");
}

bool EnableVerbose(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "-v" || arg == "--verbose") return true;
  }
  return false;
}

std::vector<std::string> SplitExtraArgs(const std::vector<std::string>& extraArgs) {
  std::vector<std::string> out;
  for (const auto& arg : extraArgs) {
    size_t start = 0;
    for (;;) {
      // Every single space splits, so "a  b" gives "a", "", "b", and an empty argument gives one
      // empty piece.
      size_t blank = arg.find(' ', start);
      out.push_back(arg.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
      if (blank == std::string::npos) break;
      start = blank + 1;
    }
  }
  return out;
}

std::vector<std::string> CommonArgs(const CommonArgsSpec& spec) {
  std::vector<std::string> args = {
      "--user",
      spec.user,
      "--key",
      spec.key,
      "--quoCallbackURL",
      support::Sprintf("http://127.0.0.1:%d/started", spec.callbackPort),
      "--env",
      spec.tunnelEnv,
      "--tunnelName",
      spec.tunnelName,
      "--retry-on-failure",
  };
  // "--load-balanced" is added only when spec.count exceeds 1.
  if (spec.count > 1) args.emplace_back("--load-balanced");
  for (auto& piece : SplitExtraArgs(spec.extraArgs)) args.push_back(std::move(piece));
  return args;
}

std::vector<std::string> InstanceArgs(const std::vector<std::string>& common, int infoPort,
                                      const std::string& logFile) {
  std::vector<std::string> args = common;
  args.emplace_back("--infoAPIPort");
  args.push_back(std::to_string(infoPort));
  args.emplace_back("--logFile");
  args.push_back(logFile);
  return args;
}

std::string InstanceLogFile(const std::string& targetDir, const std::string& tunnelName, int index) {
  return (support::Utf8Path(targetDir) / "logs" / "tunnel" /
          support::Utf8Path(support::Sprintf("%s-%d.log", tunnelName, index)))
      .string();
}

std::vector<std::string> MaskKey(std::vector<std::string> args) {
  // Stopping at size minus one leaves a trailing "--key" with no value unchanged.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--key") args[i + 1] = "********";
  }
  return args;
}

}  // namespace quorvex::tunnelmanager
