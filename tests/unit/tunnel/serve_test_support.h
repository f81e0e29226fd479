// What the tests of `serve`'s routes share: fakes of the server's
// collaborators, a fixture that lends them, and a call of one route.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/kit_peek.h"
#include "common/quick_clients.h"
#include "common/wait_until.h"
#include "platform/system.h"
#include "platform/temp_folder.h"
#include "support/peek.h"
#include "tunnel/server/routes.h"
#include "tunnel/server/server.h"

namespace quorvex::testing {

template <>
struct Peek<server::V1> {
  // The analyses and discoveries waiting their turn.
  static size_t Waiting(const server::V1& v1) { return Peek<support::WeightedSemaphore>::Waiters(v1.exclusive_); }
  // The filters waiting their turn.
  static size_t FiltersWaiting(const server::V1& v1) {
    return Peek<support::WeightedSemaphore>::Waiters(v1.test_.filtering_);
  }
};

}  // namespace quorvex::testing

namespace quorvex::server::testsupport {

struct NullLogger : lumber::Logger {
  std::mutex mu;
  std::vector<std::string> lines;
  void Log(lumber::Level, std::string message, const std::source_location&) override {
    std::lock_guard lock(mu);
    lines.push_back(std::move(message));
  }
};

class FakeRequester final : public requests::Requester {
 public:
  requests::APIResponse SendAPIRequest(const support::Context&, std::string_view method, std::string_view url,
                                       std::string_view body, const requests::QueryParams&, std::string_view user,
                                       std::string_view key) override {
    std::lock_guard lock(mu);
    calls.push_back(std::string(method) + " " + std::string(url) + " " + std::string(user) + ":" + std::string(key));
    bodies.emplace_back(body);
    return {.Body = "{}", .Status = 200, .Err = nullptr};
  }
  support::Result<std::string> FetchAPIResponseWithBasicAuth(const support::Context&, std::string_view,
                                                             std::string_view, std::string_view,
                                                             std::string_view) override {
    return support::New("not used");
  }
  size_t Count() {
    std::lock_guard lock(mu);
    return calls.size();
  }
  std::mutex mu;
  std::vector<std::string> calls;
  std::vector<std::string> bodies;
};

// Answers lookups from a table of projects by name; records every call.
class FakeProjects final : public core::ProjectManager {
 public:
  support::Result<models::ProjectReponse> CreateProject(const support::Context&,
                                                        const models::ProjectDetails& details) override {
    calls.push_back("create " + details.Name + "/" + details.Type);
    models::ProjectReponse reply;
    reply.Data.ID = "new-id";
    reply.Data.Name = details.Name;
    reply.Data.Type = details.Type;
    return reply;
  }
  core::ProjectLookup GetProject(const support::Context&, const std::string& id, const std::string& name,
                                 const models::ProjectType& type) override {
    calls.push_back("get " + id + "|" + name + "|" + type);
    if (id == "p-1") {
      models::ProjectReponse reply;
      reply.Data.ID = "p-1";
      reply.Data.Name = "Shop";
      reply.Data.Type = "custom";
      return {.reply = reply, .status = 200, .err = nullptr};
    }
    if (name == "Known") {
      models::ProjectReponse reply;
      reply.Data.ID = "known-id";
      reply.Data.Name = "Known";
      reply.Data.Type = type;
      return {.reply = reply, .status = 200, .err = nullptr};
    }
    return {.reply = std::nullopt, .status = status, .err = support::New("The given Project name and ID do not exist")};
  }
  int status = 404;
  std::vector<std::string> calls;
};

class FakeEngines final : public EngineDiscovery {
 public:
  support::Result<testdiscoverer::DiscoveryRespV3> DiscoverTests(const support::Context&,
                                                                 models::ZentrailYamlConfig& job,
                                                                 const std::string& codeDir) override {
    seenFramework = job.Framework.Name;
    seenDir = codeDir;
    testdiscoverer::TreeNode node;
    node.Name = "t";
    node.Type = "test_function";
    return testdiscoverer::DiscoveryRespV3{{{"suites", std::vector<testdiscoverer::TreeNode>{node}}},
                                           {{"classes", std::nullopt}}};
  }
  support::Result<testdiscoverer::Env> FindEnv(const support::Context&, const std::string&) override {
    if (envFails) return support::New("scan failed");
    return testdiscoverer::Env{.EnvVars = {{.Values = {{.Filename = "a.java", .Value = "X"}}, .Name = "HOME"}},
                               .PropertyVars = {}};
  }
  bool envFails = false;
  std::string seenFramework;
  std::string seenDir;
};

// Records what the analysis saw. When asked to, it blocks until its context
// ends; a deaf one then goes on until the test releases it.
class FakeAnalyzer final : public Analyzer {
 public:
  support::Result<analysis::Result> AnalyzePrerequisite(const support::Context& ctx, const config::Config& cfg,
                                                        const std::string& dir, analysis::Result& partial) override {
    projectFile = cfg.ProjectFilePath;
    proxy = platform::GetEnv("HTTPS_PROXY").value_or("<unset>");
    ++starts;
    started = true;
    if (block) {
      ctx.Wait();
      cancelled = true;
      if (deaf) {
        EXPECT_TRUE(testing::WaitUntil([&] { return released.load(); }));
      }
      return support::New("stopped");
    }
    if (fail) {
      partial.Analysis.Language = "Go";
      return support::New("test framework not recognized");
    }
    analysis::Result result;
    result.Analysis.Language = dir.empty() ? "" : "JavaScript";
    return result;
  }
  std::atomic<bool> block{false};
  bool deaf = false;
  bool fail = false;
  std::atomic<int> starts{0};
  std::atomic<bool> started{false};
  std::atomic<bool> cancelled{false};
  std::atomic<bool> released{false};
  std::string projectFile;
  std::string proxy;
};

struct Fixture {
  platform::TempFolder dir = *platform::TempFolder::Make("qvx-serve-");
  config::Config cfg = [this] {
    config::Config c;
    c.TargetDirectory = dir.path();
    c.Env = "prod";
    c.User = "u";
    c.Key = "k";
    return c;
  }();
  NullLogger logger;
  testing::QuickClients clients;
  FakeRequester requester;
  FakeProjects projects;
  FakeAnalyzer analyzer;
  FakeEngines engines;
  Deps deps{.cfg = cfg,
            .logger = logger,
            .clients = clients,
            .requester = requester,
            .projects = projects,
            .analyzer = analyzer,
            .engines = engines,
            .accessLog = std::tmpfile(),
            .recoveryLog = std::tmpfile(),
            .addressNotice = nullptr};
  ~Fixture() {
    std::fclose(deps.accessLog);
    std::fclose(deps.recoveryLog);
  }
};

// The route's reply, an answer written in pieces taken whole.
inline Reply Call(V1& v1, const std::string& method, const std::string& path, const std::string& body,
                  const support::Context& ctx = support::Context::Background()) {
  for (auto& route : v1.RegisterRoutes()) {
    if (route.method != method || route.path != path) continue;
    Reply reply = route.handler(body, ctx);
    for (bool more = static_cast<bool>(reply.rest); more;) {
      auto next = reply.rest(reply.body);
      EXPECT_TRUE(next.ok()) << next.err().Error();
      more = next.ok() && *next;
    }
    reply.rest = nullptr;
    return reply;
  }
  Reply missing;
  missing.status = 404;
  return missing;
}

}  // namespace quorvex::server::testsupport
