#include "common/built_in_endpoints.h"
#include "common/system_forms.h"
#include "common/test_paths.h"
#include "foundation/global/global.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "platform/temp_folder.h"

namespace quorvex::global {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kFourEnvs = {"prod", "stage", "preprod", "dev"};

// Everything before the first "/" after the scheme: the host part of a URL.
std::string HostOf(const std::string& url) {
  const auto scheme = url.find("://");
  const auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? url : url.substr(0, slash);
}

std::string Get(std::string_view table, std::string_view env) {
  auto value = Endpoint(table, env);
  EXPECT_TRUE(value.has_value()) << table << " has no entry for " << env;
  return value.value_or("<none>");
}

class TablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::RestoreBuiltInEndpoints();
    auto folder = platform::TempFolder::Make("qvx-global-");
    ASSERT_TRUE(folder.ok()) << folder.err().Error();
    folder_.emplace(std::move(*folder));
    dir_ = folder_->path();
  }
  void TearDown() override { testing::RestoreBuiltInEndpoints(); }

  std::string WriteHosts(const std::string& body) {
    const std::string path = (dir_ / "hosts.json").string();
    std::ofstream(path) << body;
    return path;
  }

  std::optional<platform::TempFolder> folder_;
  fs::path dir_;
};

// Paths and placeholders after the host, checked exactly by pointing every
// entry of every environment at one known host.
TEST_F(TablesTest, ServiceTablePathsAfterTheHost) {
  ASSERT_FALSE(LoadHostsOverrides(WriteHosts(
      R"({"prod":{"*":"http://h"},"stage":{"*":"http://h"},"preprod":{"*":"http://h"},"dev":{"*":"http://h"}})")));
  struct Case {
    std::string_view table;
    std::string path;  // after the host; preprod of the five services is bare
    bool bareInPreprod;
  };
  const std::vector<Case> cases = {
      {RECEPTION_HOST, "/reception", true},
      {KRVA_HOST, "", false},
      {DISPATCHER_HOST, "/dispatcher", true},
      {SENTINEL_HOST, "/sentinel", true},
      {LOGISTICS_HOST, "/logistics", true},
      {MOBILE_API_HOST, "", false},
      {ORCHESTRATOR_HOST, "/orchestrator", true},
      {FRONTEND_HOST, "", false},
      {DASHBOARD_HOST, "", false},
      {APP_BUILD_URL, "/build", false},
      {TUNNEL_HOST, "", false},
      {APP_UPLOAD_HOST, "", false},
      {XCUI_TESTS_URL, "/v1.0/xcui/tests", false},
      {JavaRunnerDownloadLink, "/quorvex/java-runner/", false},
      {XKQ_HOST, "", false},
      {JavaRunnerV2DownloadLink, "/quorvex/java-runner/v2.0", false},
      {CsharpRunnerDownloadLink, "/quorvex/csharp-runner", false},
      {JavascriptRunnerDownloadLink, "/quorvex/javascript-runner", false},
  };
  for (const auto& c : cases) {
    for (const auto& env : kFourEnvs) {
      const std::string want = (env == "preprod" && c.bareInPreprod) ? "http://h" : "http://h" + c.path;
      EXPECT_EQ(Get(c.table, env), want) << c.table << " " << env;
    }
  }
  for (const auto& env : kFourEnvs) {
    EXPECT_EQ(Get(MOBILE_SESSION_LOG_URL, env), "http://%s:%s@h/mobile-automation/api/v1/sessions/%s/log");
    EXPECT_EQ(Get(MOBILE_JUNIT_REPORT_URL, env),
              "http://%s:%s@h/mobile-automation/api/v1/framework/jobs/%s/report/?encoder=false");
  }
  for (std::string_view table : {STORAGE_HOST, DOWNLOADS_HOST, DOWNLOADS_ALT_HOST}) {
    for (const char* env : {"prod", "stage", "dev"}) EXPECT_EQ(Get(table, env), "http://h") << table << " " << env;
    EXPECT_FALSE(Endpoint(table, "preprod").has_value()) << table;
  }
}

TEST_F(TablesTest, DownloadTableKeysAndPaths) {
  ASSERT_FALSE(LoadHostsOverrides(WriteHosts(
      R"({"prod":{"*":"http://h"},"stage":{"*":"http://h"},"preprod":{"*":"http://h"},"dev":{"*":"http://h"}})")));
  const std::map<std::string, std::string> binary = {{"windows", "http://h/quorvex/cli/%s/windows/quorvex.exe"},
                                                     {"linux", "http://h/quorvex/cli/%s/linux/quorvex"},
                                                     {"darwin", "http://h/quorvex/cli/%s/darwin/quorvex"}};
  const auto helper = [](const std::string& tool) {
    return std::map<std::string, std::string>{{"darwin/amd64", "http://h/quorvex/darwin/" + tool},
                                              {"darwin/arm64", "http://h/quorvex/darwin/arm64/" + tool},
                                              {"linux/amd64", "http://h/quorvex/linux/" + tool},
                                              {"windows/amd64", "http://h/quorvex/windows/" + tool + ".exe"}};
  };
  const std::map<std::string, std::string> tunnel = {{"windows/amd64", "http://h/tunnel/v3/windows/amd64/QZ.exe"},
                                                     {"windows/386", "http://h/tunnel/v3/windows/386/QZ.exe"},
                                                     {"linux/amd64", "http://h/tunnel/v3/linux/amd64/QZ"},
                                                     {"linux/arm64", "http://h/tunnel/v3/linux/arm64/QZ"},
                                                     {"linux/386", "http://h/tunnel/v3/linux/386/QZ"},
                                                     {"darwin/amd64", "http://h/tunnel/v3/mac/amd64/QZ"},
                                                     {"darwin/arm64", "http://h/tunnel/v3/mac/arm64/QZ"},
                                                     {"darwin/386", "http://h/tunnel/v3/mac/386/QZ"},
                                                     {"freebsd/amd64", "http://h/tunnel/v3/freebsd/amd64/QZ"},
                                                     {"freebsd/arm64", "http://h/tunnel/v3/freebsd/arm64/QZ"},
                                                     {"freebsd/386", "http://h/tunnel/v3/freebsd/386/QZ"}};
  const std::vector<std::pair<std::string_view, std::map<std::string, std::string>>> cases = {
      {BinaryDownloadLink, binary},
      {FennickBinaryDownloadLink, helper("fennick")},
      {FennickSecondaryDownloadLink, helper("fennick")},
      {FennickTertiaryDownloadLink, helper("fennick")},
      {AzcopyBinaryDownloadLink, helper("azcopy")},
      {AzcopySecondaryDownloadLink, helper("azcopy")},
      {AzcopyTertiaryDownloadLink, helper("azcopy")},
      {TunnelDownloadLink, tunnel}};
  for (const auto& [table, want] : cases) {
    const auto got = DownloadTable(table);
    ASSERT_EQ(got.size(), 4u) << table;
    for (const auto& env : kFourEnvs) {
      ASSERT_TRUE(got.count(env)) << table << " " << env;
      EXPECT_EQ(got.at(env), want) << table << " " << env;
      EXPECT_TRUE(HasDownloadEnv(table, env));
    }
  }
  EXPECT_FALSE(DownloadLink(FennickBinaryDownloadLink, "prod", "linux/arm64").has_value());
  EXPECT_FALSE(DownloadLink(AzcopyBinaryDownloadLink, "prod", "linux/arm64").has_value());
}

// Relations between the built-in hosts.
TEST_F(TablesTest, BuiltInHostRelations) {
  const std::vector<std::pair<std::string_view, std::string>> services = {{RECEPTION_HOST, "/reception"},
                                                                          {DISPATCHER_HOST, "/dispatcher"},
                                                                          {SENTINEL_HOST, "/sentinel"},
                                                                          {LOGISTICS_HOST, "/logistics"},
                                                                          {ORCHESTRATOR_HOST, "/orchestrator"}};
  for (const char* env : {"prod", "stage"}) {
    const std::string apiHost = HostOf(Get(RECEPTION_HOST, env));
    for (const auto& [table, path] : services) EXPECT_EQ(Get(table, env), apiHost + path) << table << " " << env;
  }
  EXPECT_NE(HostOf(Get(RECEPTION_HOST, "prod")), HostOf(Get(RECEPTION_HOST, "stage")));

  // preprod: bare hosts, three of their own, logistics shares sentinel's.
  std::set<std::string> preprodHosts;
  for (const auto& [table, path] : services) {
    const std::string value = Get(table, "preprod");
    EXPECT_EQ(value, HostOf(value)) << table << " preprod carries a path";
    preprodHosts.insert(value);
  }
  EXPECT_EQ(Get(LOGISTICS_HOST, "preprod"), Get(SENTINEL_HOST, "preprod"));
  EXPECT_EQ(preprodHosts.size(), 4u);

  // dev: the template with its "%s" still in it, then the service path.
  const std::string devTemplate = HostOf(Get(RECEPTION_HOST, "dev"));
  EXPECT_NE(devTemplate.find("%s"), std::string::npos);
  for (const auto& [table, path] : services) EXPECT_EQ(Get(table, "dev"), devTemplate + path) << table;
  EXPECT_NE(DevFrontendHostTemplate().find("%s"), std::string::npos);
  EXPECT_EQ(Get(FRONTEND_HOST, "dev"), DevFrontendHostTemplate());
  EXPECT_EQ(Get(DASHBOARD_HOST, "dev"), DevFrontendHostTemplate());

  // dev = stage
  for (std::string_view table :
       {KRVA_HOST, APP_BUILD_URL, TUNNEL_HOST, XKQ_HOST, STORAGE_HOST, DOWNLOADS_HOST, DOWNLOADS_ALT_HOST}) {
    EXPECT_EQ(Get(table, "dev"), Get(table, "stage")) << table;
  }
  // dev = stage = preprod
  for (std::string_view table :
       {MOBILE_API_HOST, MOBILE_SESSION_LOG_URL, MOBILE_JUNIT_REPORT_URL, APP_UPLOAD_HOST, XCUI_TESTS_URL,
        JavaRunnerDownloadLink, JavaRunnerV2DownloadLink, CsharpRunnerDownloadLink, JavascriptRunnerDownloadLink}) {
    EXPECT_EQ(Get(table, "dev"), Get(table, "stage")) << table;
    EXPECT_EQ(Get(table, "preprod"), Get(table, "stage")) << table;
    EXPECT_NE(Get(table, "prod"), Get(table, "stage")) << table;
  }
  EXPECT_EQ(Get(XKQ_HOST, "preprod"), Get(XKQ_HOST, "prod"));
  EXPECT_EQ(Get(MOBILE_SESSION_LOG_URL, "prod").rfind("https://%s:%s@", 0), 0u);

  // Downloads: the primary host for stage/dev/preprod and prod is DOWNLOADS_HOST's.
  for (std::string_view table : {BinaryDownloadLink, FennickBinaryDownloadLink, AzcopyBinaryDownloadLink}) {
    for (const auto& env : kFourEnvs) {
      const std::string hostEnv = env == "prod" ? "prod" : "stage";
      EXPECT_EQ(HostOf(*DownloadLink(table, env, "windows" + std::string(table == BinaryDownloadLink ? "" : "/amd64"))),
                Get(DOWNLOADS_HOST, hostEnv))
          << table << " " << env;
    }
  }
  EXPECT_EQ(HostOf(Get(JavaRunnerDownloadLink, "prod")), Get(DOWNLOADS_HOST, "prod"));
  EXPECT_EQ(HostOf(Get(JavaRunnerDownloadLink, "stage")), Get(DOWNLOADS_HOST, "stage"));
  // The tunnel table's preprod host is a third one.
  const std::string tunnelPreprod = HostOf(*DownloadLink(TunnelDownloadLink, "preprod", "linux/amd64"));
  EXPECT_NE(tunnelPreprod, Get(DOWNLOADS_HOST, "prod"));
  EXPECT_NE(tunnelPreprod, Get(DOWNLOADS_HOST, "stage"));
  EXPECT_EQ(*DownloadLink(TunnelDownloadLink, "dev", "linux/amd64"),
            *DownloadLink(TunnelDownloadLink, "stage", "linux/amd64"));
  // Secondary tables: the second downloads host, whose prod value DOWNLOADS_ALT_HOST holds.
  for (const auto& env : kFourEnvs) {
    EXPECT_EQ(HostOf(*DownloadLink(AzcopySecondaryDownloadLink, env, "windows/amd64")),
              Get(DOWNLOADS_ALT_HOST, "prod"));
  }
  EXPECT_NE(Get(DOWNLOADS_ALT_HOST, "stage"), Get(DOWNLOADS_ALT_HOST, "prod"));
  // Tertiary tables: an object store, one for prod and one for the rest.
  const auto tertiary = [](const std::string& env) {
    return HostOf(*DownloadLink(FennickTertiaryDownloadLink, env, "linux/amd64"));
  };
  EXPECT_NE(tertiary("prod"), tertiary("stage"));
  EXPECT_EQ(tertiary("dev"), tertiary("stage"));
  EXPECT_EQ(tertiary("preprod"), tertiary("stage"));
}

TEST_F(TablesTest, TunnelEnvNames) {
  EXPECT_EQ(Get(TUNNEL_ENV, "prod"), "zr-prod");
  EXPECT_EQ(Get(TUNNEL_ENV, "stage"), "zr-stage");
  EXPECT_EQ(Get(TUNNEL_ENV, "dev"), "zr-stage");
  EXPECT_EQ(Get(TUNNEL_ENV, "preprod"), "zr-preprod");
}

TEST_F(TablesTest, UnknownEnvironmentFindsNothingAndNothingFallsBack) {
  for (const auto& table : ServiceTableNames()) {
    EXPECT_FALSE(Endpoint(table, "qa").has_value()) << table;
    EXPECT_FALSE(Endpoint(table, "Prod").has_value()) << table;
  }
  for (const auto& table : DownloadTableNames()) {
    EXPECT_FALSE(HasDownloadEnv(table, "qa")) << table;
    EXPECT_FALSE(DownloadLink(table, "qa", "linux/amd64").has_value()) << table;
  }
  EXPECT_FALSE(Endpoint("NO_SUCH_TABLE", "prod").has_value());
}

TEST_F(TablesTest, EveryTableHasEveryEnvironmentButTheThreePreprodGaps) {
  const std::set<std::string> noPreprod = {std::string(STORAGE_HOST), std::string(DOWNLOADS_HOST),
                                           std::string(DOWNLOADS_ALT_HOST)};
  ASSERT_EQ(ServiceTableNames().size(), 26u);
  ASSERT_EQ(DownloadTableNames().size(), 8u);
  for (const auto& table : ServiceTableNames()) {
    for (const auto& env : kFourEnvs) {
      const bool gap = env == "preprod" && noPreprod.count(table);
      EXPECT_EQ(Endpoint(table, env).has_value(), !gap) << table << " " << env;
    }
  }
}

TEST_F(TablesTest, PlatformKeyComesFromTheRunningPlatform) {
  EXPECT_EQ(PlatformKey(), platform::OSName() + "/" + platform::ArchName());
  EXPECT_EQ(PlatformOSKey(), platform::OSName());
  EXPECT_TRUE(DownloadLink(BinaryDownloadLink, "prod", PlatformOSKey()).has_value());
  // The tunnel table knows every platform this builds on.
  EXPECT_TRUE(DownloadLink(TunnelDownloadLink, "prod", PlatformKey()).has_value()) << PlatformKey();
}

// The format that the fake-service harness and outside tests write.
TEST_F(TablesTest, HostsFileReplacesHostPartsAndNothingElse) {
  const auto before = [] {
    std::map<std::string, std::map<std::string, std::optional<std::string>>> all;
    for (const auto& t : ServiceTableNames()) {
      for (const auto& env : kFourEnvs) all[t][env] = Endpoint(t, env);
    }
    return all;
  }();
  const auto downloadsBefore = DownloadTable(TunnelDownloadLink);
  ASSERT_FALSE(LoadHostsOverrides(WriteHosts(R"({
      "prod": { "RECEPTION_HOST": "http://127.0.0.1:5000", "KRVA_HOST": "http://127.0.0.1:5000/krva",
                "*": "http://127.0.0.1:5000/other/" },
      "stage": { "*": "http://127.0.0.1:5001" },
      "qa": { "*": "http://127.0.0.1:5002" } })")));

  EXPECT_EQ(Get(RECEPTION_HOST, "prod"), "http://127.0.0.1:5000/reception");
  EXPECT_EQ(Get(KRVA_HOST, "prod") + "/api/user/token/auth", "http://127.0.0.1:5000/krva/api/user/token/auth");
  EXPECT_EQ(Get(SENTINEL_HOST, "prod"), "http://127.0.0.1:5000/other/sentinel");
  EXPECT_EQ(Get(FRONTEND_HOST, "prod"), "http://127.0.0.1:5000/other");
  EXPECT_EQ(Get(MOBILE_SESSION_LOG_URL, "prod"),
            "http://%s:%s@127.0.0.1:5000/other/mobile-automation/api/v1/sessions/%s/log");
  EXPECT_EQ(*DownloadLink(TunnelDownloadLink, "prod", "darwin/arm64"),
            "http://127.0.0.1:5000/other/tunnel/v3/mac/arm64/QZ");
  EXPECT_EQ(*DownloadLink(BinaryDownloadLink, "prod", "linux"),
            "http://127.0.0.1:5000/other/quorvex/cli/%s/linux/quorvex");
  EXPECT_EQ(Get(RECEPTION_HOST, "stage"), "http://127.0.0.1:5001/reception");
  EXPECT_EQ(Get(STORAGE_HOST, "stage"), "http://127.0.0.1:5001");

  // The environment name of the tunnel, the preprod gaps, environments the
  // file does not name, and environments the tables do not know stay as built.
  for (const auto& env : kFourEnvs) EXPECT_EQ(Endpoint(TUNNEL_ENV, env), before.at(std::string(TUNNEL_ENV)).at(env));
  for (const auto& t : ServiceTableNames()) {
    EXPECT_EQ(Endpoint(t, "preprod"), before.at(t).at("preprod")) << t;
    ASSERT_TRUE(before.at(t).at("dev").has_value()) << t;
    EXPECT_EQ(Endpoint(t, "dev"), before.at(t).at("dev")) << t;
    EXPECT_FALSE(Endpoint(t, "qa").has_value()) << t;
  }
  EXPECT_EQ(DownloadTable(TunnelDownloadLink).at("preprod"), downloadsBefore.at("preprod"));
  EXPECT_EQ(DownloadTable(TunnelDownloadLink).at("dev"), downloadsBefore.at("dev"));
}

TEST_F(TablesTest, HostsFileForDevFrontendSurvivesTheDevNameTemplate) {
  const std::string builtInSentinel = Get(SENTINEL_HOST, "dev");
  ASSERT_FALSE(LoadHostsOverrides(WriteHosts(R"({"dev": {"FRONTEND_HOST": "http://127.0.0.1:7000"}})")));
  EXPECT_EQ(Get(FRONTEND_HOST, "dev"), "http://127.0.0.1:7000");
  EXPECT_EQ(DevFrontendHostTemplate(), "http://127.0.0.1:7000");
  EXPECT_NE(Get(DASHBOARD_HOST, "dev"), "http://127.0.0.1:7000");
  EXPECT_EQ(Get(SENTINEL_HOST, "dev"), builtInSentinel);

  // With every dev table pointed elsewhere the service entries are still the
  // new host followed by the service path.
  ASSERT_FALSE(LoadHostsOverrides(WriteHosts(R"({"dev": {"*": "http://127.0.0.1:7001"}})")));
  EXPECT_EQ(Get(SENTINEL_HOST, "dev"), "http://127.0.0.1:7001/sentinel");
}

TEST_F(TablesTest, BadHostsFileIsAnErrorNamingItAndChangesNothing) {
  const std::string reception = Get(RECEPTION_HOST, "prod");
  struct Case {
    const char* name;
    const char* body;  // nullptr: no file at all
    const char* inMessage;
  };
  const std::vector<Case> cases = {
      {"missing", nullptr, "cannot read"},
      {"not json", "{ prod: ", "cannot parse"},
      // The user's own file: text that is not well-formed is refused, never repaired.
      {"not UTF-8", "{\"prod\":\n{\"*\": \"http://h\xe9\"}}", "parse error at line 2"},
      {"a lone surrogate", "{\"prod\":\n{\"*\": \"http://h\\ud83d\"}}", "parse error at line 2"},
      {"top level list", R"(["prod"])", "top level"},
      {"environment not an object", R"({"prod": "http://h"})", "prod"},
      {"unknown table", R"({"prod": {"RECEPTION": "http://h"}})", "RECEPTION"},
      {"tunnel env is no URL table", R"({"prod": {"TUNNEL_ENV": "http://h"}})", "TUNNEL_ENV"},
      {"value not a text", R"({"prod": {"*": 5000}})", "prod.*"},
      {"value without scheme", R"({"prod": {"RECEPTION_HOST": "127.0.0.1:5000"}})", "RECEPTION_HOST"},
      // A valid entry before the fault must not be applied either.
      {"partly valid", R"({"prod": {"KRVA_HOST": "http://ok", "SENTINEL_HOST": "nohost"}})", "SENTINEL_HOST"},
  };
  for (const auto& c : cases) {
    const std::string path = c.body ? WriteHosts(c.body) : (dir_ / "absent.json").string();
    const support::error err = LoadHostsOverrides(path);
    ASSERT_TRUE(err) << c.name;
    EXPECT_NE(err.Error().find(path), std::string::npos) << c.name << ": " << err.Error();
    EXPECT_NE(err.Error().find(c.inMessage), std::string::npos) << c.name << ": " << err.Error();
    EXPECT_EQ(Get(RECEPTION_HOST, "prod"), reception) << c.name;
    EXPECT_NE(Get(KRVA_HOST, "prod"), "http://ok") << c.name;
  }
}

TEST_F(TablesTest, HostsFileFromTheEnvironment) {
  const auto saved = platform::GetEnv(HostsFileEnv);
  platform::UnsetEnv(HostsFileEnv);
  const std::string reception = Get(RECEPTION_HOST, "prod");
  EXPECT_FALSE(LoadHostsOverrides());
  EXPECT_EQ(Get(RECEPTION_HOST, "prod"), reception);

  platform::SetEnv(HostsFileEnv, WriteHosts(R"({"prod": {"*": "http://127.0.0.1:6000"}})"));
  EXPECT_FALSE(LoadHostsOverrides());
  EXPECT_EQ(Get(RECEPTION_HOST, "prod"), "http://127.0.0.1:6000/reception");

  platform::SetEnv(HostsFileEnv, (dir_ / "gone.json").string());
  const support::error err = LoadHostsOverrides();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Error().find("gone.json"), std::string::npos);

  if (saved) {
    platform::SetEnv(HostsFileEnv, *saved);
  } else {
    platform::UnsetEnv(HostsFileEnv);
  }
}

TEST_F(TablesTest, RewritesReachLaterReaders) {
  // On-premises: sets the entry of the configured environment, adding it.
  SetEndpoint(RECEPTION_HOST, "onprem", "https://api.corp.example/reception");
  EXPECT_EQ(Get(RECEPTION_HOST, "onprem"), "https://api.corp.example/reception");
  SetEndpoint(RECEPTION_HOST, "prod", "https://api.corp.example/reception");
  EXPECT_EQ(Get(RECEPTION_HOST, "prod"), "https://api.corp.example/reception");

  // Dev name: replaces existing entries only.
  EXPECT_TRUE(ReplaceEndpoint(FRONTEND_HOST, "dev", "https://app-alice.dev.example"));
  EXPECT_EQ(Get(FRONTEND_HOST, "dev"), "https://app-alice.dev.example");
  EXPECT_FALSE(ReplaceEndpoint(STORAGE_HOST, "preprod", "https://x"));
  EXPECT_FALSE(Endpoint(STORAGE_HOST, "preprod").has_value());

  // Organisation preferences: every existing entry, no new keys.
  ReplaceEveryEndpoint(STORAGE_HOST, "https://blob.org.example");
  for (const char* env : {"prod", "stage", "dev"}) EXPECT_EQ(Get(STORAGE_HOST, env), "https://blob.org.example");
  EXPECT_FALSE(Endpoint(STORAGE_HOST, "preprod").has_value());

  testing::RestoreBuiltInEndpoints();
  EXPECT_FALSE(Endpoint(RECEPTION_HOST, "onprem").has_value());
}

TEST_F(TablesTest, ConcurrentReadersSeeWholeValues) {
  const std::string a = "https://a.example/sentinel";
  const std::string b = "https://bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.example/sentinel";
  SetEndpoint(SENTINEL_HOST, "prod", a);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        const std::string v = Endpoint(SENTINEL_HOST, "prod").value_or("");
        if (v != a && v != b) ++torn;
      }
    });
  }
  for (int i = 0; i < 500; ++i) SetEndpoint(SENTINEL_HOST, "prod", i % 2 ? a : b);
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST(SharedValues, LanguageAliases) {
  const auto& aliases = LanguageAliases();
  EXPECT_EQ(aliases.size(), 9u);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"java", "java"},     {"ruby", "ruby"},       {"dotnet", "dotnet"},
      {"python", "python"}, {"nodejs", "nodejs"},   {"javascript", "nodejs"},
      {"node", "nodejs"},   {"katalon", "katalon"}, {"ingenious", "ingenious"}};
  for (const auto& [name, canonical] : cases) EXPECT_EQ(aliases.at(name), canonical) << name;
  EXPECT_EQ(aliases.count("Java"), 0u);
  EXPECT_EQ(aliases.count("typescript"), 0u);
}

TEST(SharedValues, SkipDiscoveryFrameworks) {
  EXPECT_EQ(SkipDiscoveryFrameworks(), (std::vector<std::string>{"tosca", "android/espresso", "ttaforsap"}));
}

TEST(SharedValues, WorkingFileNames) {
  EXPECT_EQ(WorkDirName, ".quorvex");
  EXPECT_EQ(AnalyzeResultPath(), quorvex::testing::Native(".quorvex/analyze_result.json"));
  EXPECT_EQ(CodeArchivePrefix, "quorvex-code");
  EXPECT_EQ(TempYamlFileName, ".quorvex-temp.yaml");
  EXPECT_EQ(UpdateMarkerFile, "quorvexupdate");
  // The version is the one the build wrote beside the binary.
  std::ifstream built(quorvex::testing::BinaryDir() + "/version.txt");
  std::string version;
  ASSERT_TRUE(std::getline(built, version));
  EXPECT_EQ(BinaryVersion, version);
}

TEST(SharedValues, HelpTexts) {
  const std::string& help = LongHelp();
  EXPECT_EQ(
      help.rfind("Quorvex - Quorvex CLI is a command line client to interact and run tests on Quorvex and provides "
                 "a host of other useful features that accelerate test execution\n\nFor more information, please "
                 "visit the documentation: ",
                 0),
      0u);
  EXPECT_NE(help.find(GettingStartedURL), std::string::npos);

  const std::string example = UsageExample();
  const std::string command = " quorvex --user <username> --key <accesskey>";
  ASSERT_GE(example.size(), command.size());
  EXPECT_EQ(example.substr(example.size() - command.size()), command);
  EXPECT_EQ(example.rfind("Example usage:\n", 0), 0u);
  EXPECT_NE(example.find('>'), std::string::npos);
}

}  // namespace
}  // namespace quorvex::global
