#include "common/tool_program.h"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace quorvex::testing {

std::string ToolProgram(const std::string& script) {
  const char* launcher = std::getenv("QVX_FAKE_LAUNCHER");
  if (launcher == nullptr || *launcher == '\0') return script;
  httplib::Client client(launcher);
  client.set_read_timeout(120, 0);
  auto res = client.Post("/tool", nlohmann::json{{"script", script}}.dump(), "application/json");
  if (!res || res->status != 200) {
    std::fprintf(stderr, "the launcher at %s made no tool program: %s\n", launcher,
                 res ? res->body.c_str() : httplib::to_string(res.error()).c_str());
    return "";
  }
  return res->body;
}

std::string ProgramName(const std::string& base) {
#ifdef _WIN32
  return base + ".exe";
#else
  return base;
#endif
}

}  // namespace quorvex::testing
