#include "common/tool_program.h"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>

#ifndef _WIN32
#include <signal.h>

#include <cerrno>
#endif

namespace quorvex::testing {

namespace {

// The fake service launcher that runs beside tests under wine, if any.
const char* Launcher() {
  const char* launcher = std::getenv("QVX_FAKE_LAUNCHER");
  return launcher != nullptr && *launcher != '\0' ? launcher : nullptr;
}

// The body of the launcher's answer to a POST of `body` to `route`; nothing
// when it gave none (said on stderr).
std::optional<std::string> Post(const char* launcher, const std::string& route, const nlohmann::json& body) {
  httplib::Client client(launcher);
  client.set_read_timeout(120, 0);
  auto res = client.Post(route, body.dump(), "application/json");
  if (!res || res->status != 200) {
    std::fprintf(stderr, "the launcher at %s did not answer %s: %s\n", launcher, route.c_str(),
                 res ? res->body.c_str() : httplib::to_string(res.error()).c_str());
    return std::nullopt;
  }
  return res->body;
}

// The launcher's answer to `route` as JSON (discarded when it is none).
nlohmann::json AskLauncher(const char* launcher, const std::string& route, const nlohmann::json& body) {
  auto answer = Post(launcher, route, body);
  return answer ? nlohmann::json::parse(*answer, nullptr, false) : nlohmann::json();
}

}  // namespace

std::string ScriptPath(const std::string& path) {
  const char* launcher = Launcher();
  if (launcher == nullptr) return path;
  auto answer = AskLauncher(launcher, "/path", {{"path", path}});
  return answer.is_object() ? answer.value("path", path) : path;
}

bool ScriptRuns(int pid) {
  if (const char* launcher = Launcher()) {
    auto answer = AskLauncher(launcher, "/running", {{"pid", pid}});
    return !answer.is_object() || answer.value("running", true);  // unknown counts as running: a check fails
  }
#ifdef _WIN32
  return true;  // no script runs on Windows without the launcher
#else
  return ::kill(pid, 0) == 0 || errno != ESRCH;
#endif
}

std::string ToolProgram(const std::string& script) {
  const char* launcher = Launcher();
  if (launcher == nullptr) return script;
  return Post(launcher, "/tool", {{"script", script}}).value_or("");
}

std::string ProgramName(const std::string& base) {
#ifdef _WIN32
  return base + ".exe";
#else
  return base;
#endif
}

}  // namespace quorvex::testing
