/*
 * Tests the download helpers. These cover SHA-256 digest-file parsing and DownloadFile and
 * FetchVerified, which stage a body, check it against a published .sha256 file and only then make
 * it appear with its final mode. They also cover probing a tool's version by running it, and the
 * azcopy installer that walks the primary, secondary and tertiary download tables. Local HTTP test
 * servers script an answer for each path. A retriable client with a no-op sleep keeps retries
 * instant. Endpoint tables are pointed at the servers through a hosts overrides file, and the
 * built-in tables are restored after each azcopy test.
 */
#include "foundation/downloads/downloads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>

#include "common/built_in_endpoints.h"
#include "common/recording_logger.h"
#include "foundation/config/config.h"
#include "common/sha256_hex.h"
#include "foundation/downloads/verified.h"
#include "foundation/execute/runner.h"
#include "foundation/global/global.h"
#include "common/http_test_server.h"
#include "common/quick_clients.h"
#include "common/written_text.h"
#include "foundation/lumber/lumber.h"
#include "foundation/terminal/terminal_helper.h"
#include "foundation/downloads/dependency_path.h"
#include "platform/temp_folder.h"

namespace quorvex::downloads {
namespace {

namespace fs = std::filesystem;
using testing::ListNames;
using testing::ReadAll;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::Sha256Hex;
using testing::TestServer;

// A shell script that prints an azcopy version line. Once installed, UpdateAzCopy treats it as
// current, as the second run in the fallback test shows.
const char kToolScript[] = "#!/bin/sh\necho \"azcopy version 10.14.1\"\n";

// The temporary stream closes at the end of its statement, before the permissions are set. Setting
// them explicitly makes the mode independent of the umask.
void WriteAll(const std::string& path, const std::string& content, unsigned mode = 0644) {
  std::ofstream(path, std::ios::binary) << content;
  fs::permissions(path, static_cast<fs::perms>(mode));
}

// Only the permission bits are kept, so results compare directly with 0755 or 0600.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// The sleep returns at once, so retry back-off adds no wall time to failing cases.
httpclient::Client FastClient() {
  auto client = httpclient::GetRetriableClient(std::chrono::seconds(5));
  client.sleep = [](std::chrono::milliseconds, const support::Context&) { return support::error(); };
  return client;
}

ScriptedAnswer Reply(int status = 200, std::string body = "") {
  ScriptedAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

// Serves the routes given; anything else is 404.
std::unique_ptr<TestServer> Serve(std::map<std::string, ScriptedAnswer> routes) {
  // The routes are moved into the handler, which lives as long as the server does.
  return TestServer::Start([routes = std::move(routes)](const RecordedRequest& r) {
    auto it = routes.find(r.path);
    if (it == routes.end()) return Reply(404, "no such file");
    return it->second;
  });
}

// The server is destroyed on return, so the URL names a port with nothing serving it, and requests
// to it fail to connect.
std::string DeadURL() {
  auto server = TestServer::Start([](const RecordedRequest&) { return Reply(); });
  return server->URL();
}

// Digest files are accepted in either case, with surrounding whitespace and an optional file name
// after the hex, and come back as the lowercase digest. Empty text, non-hex text, a digest one
// character short or long, and text before the digest are refused.
TEST(Sha256, KnownDigestsAndPublishedDigestFiles) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

  const std::string d = Sha256Hex("abc");
  std::string upper = d;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& body : {d, d + "\n", d + "  azcopy\n", "\n " + upper + " *file"}) {
    auto parsed = ParseDigestFile(body);
    ASSERT_TRUE(parsed.ok()) << body;
    EXPECT_EQ(*parsed, d);
  }
  for (const std::string& body : {std::string(), std::string("not a digest"), d.substr(1), d + "0", "<html>" + d}) {
    EXPECT_FALSE(ParseDigestFile(body).ok()) << body;
  }
}

// Each test gets its own temporary folder, and Path joins a relative name under it.
class DownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempFolder::Make("downloads-test-");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<platform::TempFolder>(std::move(*dir));
  }
  std::string Path(const std::string& rel) const { return dir_->path() + "/" + rel; }
  std::unique_ptr<platform::TempFolder> dir_;
};

// DownloadFile fetches the URL and its .sha256 companion. It writes the destination with mode 0755
// only when the status is 200 and the digest matches. Every failure leaves neither the file nor a
// staged copy in the folder.
TEST_F(DownloadsTest, ExecutableDownloadIsVerifiedBeforeItAppears) {
  const std::string body = "#!/bin/sh\necho runner\n";
  struct Case {
    const char* name;
    std::map<std::string, ScriptedAnswer> routes;
    const char* code;  // nullptr: success
  };
  const Case cases[] = {
      {"good",
       {{"/r/runner", Reply(200, body)}, {"/r/runner.sha256", Reply(200, Sha256Hex(body) + "  runner\n")}},
       nullptr},
      {"404",
       {{"/r/runner", Reply(404, "missing")}, {"/r/runner.sha256", Reply(200, Sha256Hex("missing"))}},
       "ERR::HTTP::RESP"},
      {"204", {{"/r/runner", Reply(204, "")}, {"/r/runner.sha256", Reply(200, Sha256Hex(""))}}, "ERR::HTTP::RESP"},
      {"digest mismatch",
       {{"/r/runner", Reply(200, body)}, {"/r/runner.sha256", Reply(200, Sha256Hex("other"))}},
       "ERR::EXE::DOWN"},
      {"no digest", {{"/r/runner", Reply(200, body)}}, "ERR::EXE::DOWN"},
  };
  for (const auto& c : cases) {
    auto server = Serve(c.routes);
    const std::string folder = Path(std::string("out-") + c.name);
    const std::string dest = folder + "/bin/runner";
    auto client = FastClient();
    support::error err =
        DownloadFile(support::Context::Background(), client, "prod", server->URL() + "/r/runner", dest);
    if (!c.code) {
      ASSERT_FALSE(err) << c.name << ": " << err.Error();
      EXPECT_EQ(ReadAll(dest), body);
      EXPECT_EQ(ModeOf(dest), 0755u);
      EXPECT_EQ(ListNames(folder + "/bin"), std::vector<std::string>{"runner"});
    } else {
      ASSERT_TRUE(err) << c.name;
      EXPECT_TRUE(errs::HasCode(err, c.code)) << c.name << ": " << err.Error();
      EXPECT_FALSE(fs::exists(dest)) << c.name;
      EXPECT_TRUE(ListNames(folder + "/bin").empty()) << c.name;  // no partial file left
    }
  }

  // A dead host gives a connection error that names the URL and the environment, with fixed advice
  // in Extras.
  auto client = FastClient();
  const std::string dead = DeadURL() + "/x";
  support::error err = DownloadFile(support::Context::Background(), client, "stage", dead, Path("dead/x"));
  ASSERT_TRUE(errs::HasCode(err, "ERR:HTTP:HOST")) << err.Error();
  EXPECT_EQ(errs::AsErr(err)->Message, "Facing problem in connecting with " + dead + " :: " + dead + " - stage ");
  EXPECT_EQ(errs::AsErr(err)->Extras, std::vector<std::string>{"Unable to download dependency"});

  auto missing = Serve({});
  err = DownloadFile(support::Context::Background(), client, "prod", missing->URL() + "/r/gone", Path("gone/x"));
  ASSERT_TRUE(errs::HasCode(err, "ERR::HTTP::RESP")) << err.Error();
  EXPECT_EQ(errs::AsErr(err)->Message, "non-20x status code 404");
  EXPECT_EQ(errs::AsErr(err)->Extras,
            std::vector<std::string>{"unable to download files from URL: " + missing->URL() + "/r/gone"});
  // A space in the host makes the URL unusable, which has its own code, distinct from connection
  // and status failures.
  err = DownloadFile(support::Context::Background(), client, "prod", "http://bad host/x", Path("bad/x"));
  EXPECT_TRUE(errs::HasCode(err, "ERR::JAR::DOWN")) << err.Error();
}

// The staged file is private and not runnable until it is whole and its
// digest matches; a body past the size limit is refused and leaves nothing.
TEST_F(DownloadsTest, StagedFileRunsForNoOneUntilVerified) {
  // 4096 bytes lets the limits below fall one byte under the body size and exactly at it.
  const std::string body(4096, 'x');
  const std::string folder = Path("stage");
  fs::create_directories(folder);
  // Atomic because the handler runs on the server's thread while the test thread reads the value.
  std::atomic<unsigned> modeWhileVerifying{0};
  auto server = TestServer::Start([&](const RecordedRequest& r) {
    if (r.path == "/rel.sha256") {
      // The body is all written when its digest is asked for.
      for (const auto& e : fs::directory_iterator(folder)) modeWhileVerifying = ModeOf(e.path().string());
      return Reply(200, Sha256Hex(body));
    }
    return Reply(200, body);
  });
  auto client = FastClient();
  FetchSpec spec;
  spec.client = &client;
  spec.url = server->URL() + "/rel";
  spec.folder = folder;
  spec.namePrefix = ".rel.new-";
  spec.mode = 0755;
  {
    auto staged = FetchVerified(spec);
    ASSERT_TRUE(staged.ok()) << staged.err().Error();
    EXPECT_EQ(modeWhileVerifying, 0600u);
    EXPECT_EQ(ModeOf(staged->path()), 0755u);
  }
  EXPECT_TRUE(ListNames(folder).empty()) << "an uncommitted staged file goes";

  // One byte under the body size.
  spec.maxBytes = 4095;
  auto refused = FetchVerified(spec);
  ASSERT_FALSE(refused.ok());
  // The test server compresses the body: its announced length is under the
  // limit and the bytes it unpacks to are counted.
  EXPECT_NE(refused.err().Error().find("is larger than 4095 bytes"), std::string::npos) << refused.err().Error();
  // An oversized body is classed as a file failure, not a network one.
  EXPECT_EQ(support::As<DownloadFailure>(refused.err())->kind, FailureKind::File);
  EXPECT_TRUE(ListNames(folder).empty());
  spec.maxBytes = 4096;
  EXPECT_TRUE(FetchVerified(spec).ok()) << "a body exactly at the limit is taken";
}

// FetchCurrentVersion runs the tool and returns the last word of its first output line, trimmed.
// No output gives an empty version. A nonzero exit or a missing program is an error even when a
// version was printed.
TEST_F(DownloadsTest, FetchCurrentVersionTakesLastWordOfFirstLine) {
  struct Case {
    const char* script;
    bool ok;
    const char* version;
  };
  const Case cases[] = {
      {"echo 'azcopy version 10.14.1'; echo 'second line 9'", true, "10.14.1"},
      {"echo '  10.20.0  '", true, "10.20.0"},
      {"true", true, ""},
      {"echo 'azcopy version 10.14.1'; exit 3", false, ""},
  };
  execute::SystemRunner runner;
  int i = 0;
  for (const auto& c : cases) {
    const std::string tool = Path("tool" + std::to_string(i++));
    // Mode 0755 so that the system runner can execute the script.
    WriteAll(tool, std::string("#!/bin/sh\n") + c.script + "\n", 0755);
    auto version = FetchCurrentVersion(support::Context::Background(), runner, tool);
    EXPECT_EQ(version.ok(), c.ok) << c.script;
    if (version.ok()) {
      EXPECT_EQ(*version, c.version) << c.script;
    }
  }
  EXPECT_FALSE(FetchCurrentVersion(support::Context::Background(), runner, Path("missing")).ok());
}

// Adds a config whose work folder lies under the temporary folder, plus the logger, terminal
// helper, clients and runner that UpdateAzCopy takes. Tables are restored in TearDown because
// UseHosts rewrites them.
class AzCopyTest : public DownloadsTest {
 protected:
  void SetUp() override {
    DownloadsTest::SetUp();
    cfg_.Env = "prod";
    cfg_.TargetDirectory = dir_->path();
  }
  void TearDown() override { testing::RestoreBuiltInEndpoints(); }

  // Points the three tables of prod at the given bases.
  void UseHosts(const std::string& primary, const std::string& secondary, const std::string& tertiary) {
    const std::string file = Path("hosts.json");
    // Only the three azcopy link tables of prod are overridden. The servers' prefix checks show
    // that the tool's path is appended to each base.
    WriteAll(file, "{\"prod\": {\"AzcopyBinaryDownloadLink\": \"" + primary +
                       "\", \"AzcopySecondaryDownloadLink\": \"" + secondary +
                       "\", \"AzcopyTertiaryDownloadLink\": \"" + tertiary + "\"}}");
    ASSERT_FALSE(global::LoadHostsOverrides(file));
  }
  // Where azcopy is installed: the .quorvex work folder under cfg_.TargetDirectory.
  std::string ToolPath() { return GetDependencyBinaryPath(support::Context::Background(), runner_, cfg_, "azcopy"); }

  config::Config cfg_;
  testing::RecordingLogger logger_;
  terminal::TerminalHelper th_;
  testing::QuickClients clients_;
  execute::SystemRunner runner_;
};

// A dead primary and a secondary that answers 404 both move on to the tertiary. The tertiary
// installs the tool with mode 0755 and leaves only it in the work folder. The debug lines record
// each fallback, and the secondary line contains a double space.
TEST_F(AzCopyTest, FallsBackFromDeadPrimaryAndMissingSecondaryToTertiary) {
  std::string served;
  auto server = TestServer::Start([&](const RecordedRequest& r) {
    // Only paths under /tertiary/ are served, and the .sha256 suffix selects the digest of the
    // script.
    if (r.path.rfind("/tertiary/", 0) == 0) {
      if (r.path.size() > 7 && r.path.substr(r.path.size() - 7) == ".sha256") return Reply(200, Sha256Hex(kToolScript));
      return Reply(200, kToolScript);
    }
    return Reply(404, "not here");
  });
  UseHosts(DeadURL() + "/primary", server->URL() + "/secondary", server->URL() + "/tertiary");

  support::error err = UpdateAzCopy(support::Context::Background(), cfg_, logger_, th_, clients_, runner_);
  ASSERT_FALSE(err) << err.Error();
  EXPECT_EQ(ReadAll(ToolPath()), kToolScript);
  EXPECT_EQ(ModeOf(ToolPath()), 0755u);
  EXPECT_EQ(ListNames(dir_->path() + "/.quorvex"), std::vector<std::string>{"azcopy"});

  auto debug = logger_.Messages(lumber::Level::Debug);
  auto has = [&](const std::string& line) { return std::find(debug.begin(), debug.end(), line) != debug.end(); };
  EXPECT_TRUE(has("Downloading dependency binary ..................."));
  EXPECT_TRUE(has("falling back to secondary download link for  azcopy"));
  EXPECT_TRUE(has("falling back to tertiary download link for azcopy"));
  EXPECT_FALSE(has("returning from fallback"));

  // Installed at the pinned version: nothing is fetched again.
  size_t before = server->Requests().size();
  // A second run finds the installed tool at the expected version, makes no request and logs
  // nothing at debug.
  logger_.Clear();
  ASSERT_FALSE(UpdateAzCopy(support::Context::Background(), cfg_, logger_, th_, clients_, runner_));
  EXPECT_EQ(server->Requests().size(), before);
  EXPECT_TRUE(logger_.Messages(lumber::Level::Debug).empty());
}

// An installed tool that reports another version is replaced. The primary's file passes its digest
// but cannot run, so the secondary's copy is installed and the tertiary is never tried.
TEST_F(AzCopyTest, ToolThatDoesNotRunOrHasAnotherVersionIsReplaced) {
  // The primary serves a file that cannot run; the secondary a good one.
  const std::string broken = "not a program";
  auto server = TestServer::Start([&](const RecordedRequest& r) {
    bool digest = r.path.size() > 7 && r.path.substr(r.path.size() - 7) == ".sha256";
    const std::string& body = r.path.rfind("/primary/", 0) == 0 ? broken : std::string(kToolScript);
    return digest ? Reply(200, Sha256Hex(body)) : Reply(200, body);
  });
  UseHosts(server->URL() + "/primary", server->URL() + "/secondary", server->URL() + "/tertiary");
  fs::create_directories(dir_->path() + "/.quorvex");
  WriteAll(ToolPath(), "#!/bin/sh\necho 'azcopy version 10.20.0'\n", 0755);

  ASSERT_FALSE(UpdateAzCopy(support::Context::Background(), cfg_, logger_, th_, clients_, runner_));
  EXPECT_EQ(ReadAll(ToolPath()), kToolScript);
  auto debug = logger_.Messages(lumber::Level::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "Updating dependency version..."), debug.end());
  EXPECT_NE(std::find(debug.begin(), debug.end(), "falling back to secondary download link for  azcopy"), debug.end());
  EXPECT_EQ(std::find(debug.begin(), debug.end(), "falling back to tertiary download link for azcopy"), debug.end());
}

// When all three tables answer 404, the old tool is kept and an HTTP status error is returned. The
// logged error advises downloading from the primary link and appends the returned error. An
// environment with no tables is refused with its own code.
TEST_F(AzCopyTest, EveryTableFailingKeepsTheOldToolAndGivesAdvice) {
  auto server = TestServer::Start([](const RecordedRequest&) { return Reply(404, "nope"); });
  UseHosts(server->URL() + "/p", server->URL() + "/s", server->URL() + "/t");
  fs::create_directories(dir_->path() + "/.quorvex");
  const std::string old = "#!/bin/sh\necho 'azcopy version 9.0.0'\n";
  WriteAll(ToolPath(), old, 0755);

  support::error err = UpdateAzCopy(support::Context::Background(), cfg_, logger_, th_, clients_, runner_);
  ASSERT_TRUE(err);
  EXPECT_TRUE(errs::HasCode(err, "ERR::HTTP::RESP"));
  EXPECT_EQ(ReadAll(ToolPath()), old);
  EXPECT_EQ(ListNames(dir_->path() + "/.quorvex"), std::vector<std::string>{"azcopy"});
  auto errors = logger_.Messages(lumber::Level::Error);
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.back().find("ERR::AZCOPY::DOWN     Unable to download azcopy. Please try downloading it from the "
                               "link " +
                               *global::DownloadLink(global::AzcopyBinaryDownloadLink, "prod", global::PlatformKey()) +
                               " and place inside .quorvex directory. Make sure to check any firewall, VPN settings "
                               "which might block this url.    " +
                               err.Error()),
            std::string::npos)
      << errors.back();

  cfg_.Env = "nosuch";
  err = UpdateAzCopy(support::Context::Background(), cfg_, logger_, th_, clients_, runner_);
  EXPECT_TRUE(errs::HasCode(err, "ERR::INV::ENV")) << err.Error();
}

// downloadAzCopy reports each primary failure by code and leaves the work folder empty.
// downloadAzcopyWithFallback then installs from the secondary. 204 and 500 count as failed
// answers; an unrunnable copy and a digest mismatch count as invalid binaries. All four move on to
// the next table.
TEST_F(AzCopyTest, OnlyFailedAnswersUnrunnableOrUnverifiedCopiesAndDeadHostsMoveOn) {
  // What the primary table serves; the secondary always serves a good tool.
  struct Case {
    const char* name;
    ScriptedAnswer tool;
    std::string digest;
    const char* primaryCode;
  };
  const Case cases[] = {
      // Only 200 counts: a 204 with nothing in it moves on as a failed answer.
      {"204", Reply(204, ""), Sha256Hex(""), "ERR::HTTP::RESP"},
      {"500", Reply(500, "down"), Sha256Hex("down"), "ERR:HTTP:LINK"},
      {"does not run", Reply(200, "not a program"), Sha256Hex("not a program"), "ERR::BIN::INV"},
      {"digest mismatch", Reply(200, kToolScript), Sha256Hex("something else"), "ERR::BIN::INV"},
  };
  for (const auto& c : cases) {
    // The handler captures c by reference. Each server lives only for its own iteration, so the
    // reference stays valid.
    auto server = TestServer::Start([&](const RecordedRequest& r) {
      bool digest = r.path.size() > 7 && r.path.substr(r.path.size() - 7) == ".sha256";
      if (r.path.rfind("/primary/", 0) == 0) return digest ? Reply(200, c.digest) : c.tool;
      return digest ? Reply(200, Sha256Hex(kToolScript)) : Reply(200, kToolScript);
    });
    UseHosts(server->URL() + "/primary", server->URL() + "/secondary", server->URL() + "/tertiary");
    // The work folder is emptied for each case so every primary attempt can be checked for
    // leftovers.
    fs::remove_all(dir_->path() + "/.quorvex");
    fs::create_directories(dir_->path() + "/.quorvex");
    logger_.Clear();

    errs::Err primary = downloadAzCopy(global::AzcopyBinaryDownloadLink, support::Context::Background(), cfg_, logger_,
                                       th_, clients_, runner_);
    EXPECT_EQ(primary.Code, c.primaryCode) << c.name << ": " << primary.Error();
    EXPECT_FALSE(fs::exists(ToolPath())) << c.name;
    EXPECT_TRUE(fs::is_empty(dir_->path() + "/.quorvex")) << c.name;  // nothing half-written stays

    ASSERT_FALSE(downloadAzcopyWithFallback(support::Context::Background(), cfg_, logger_, th_, clients_, runner_))
        << c.name;
    EXPECT_EQ(ReadAll(ToolPath()), kToolScript) << c.name;
    auto debug = logger_.Messages(lumber::Level::Debug);
    EXPECT_NE(std::find(debug.begin(), debug.end(), "falling back to secondary download link for  azcopy"), debug.end())
        << c.name;
    auto info = logger_.Messages(lumber::Level::Info);
    ASSERT_FALSE(info.empty()) << c.name;
    EXPECT_NE(info.back().find("Dependency binary downloaded successfully"), std::string::npos) << info.back();
  }
}

// A file where the work folder should be makes the failure local. The primary attempt reports a
// file error, the fallback stops without trying another table, and UpdateAzCopy fails before any
// request.
TEST_F(AzCopyTest, LocalFailuresStopAtOnce) {
  auto server = TestServer::Start([](const RecordedRequest& r) {
    bool digest = r.path.size() > 7 && r.path.substr(r.path.size() - 7) == ".sha256";
    return digest ? Reply(200, Sha256Hex(kToolScript)) : Reply(200, kToolScript);
  });
  UseHosts(server->URL() + "/primary", server->URL() + "/secondary", server->URL() + "/tertiary");
  // A file where the work folder should be: the tool cannot be looked at or written.
  WriteAll(dir_->path() + "/.quorvex", "in the way");

  errs::Err primary = downloadAzCopy(global::AzcopyBinaryDownloadLink, support::Context::Background(), cfg_, logger_,
                                     th_, clients_, runner_);
  EXPECT_EQ(primary.Code, "ERR::OS::FILE") << primary.Error();
  EXPECT_EQ(primary.Message.rfind("Unable to get file info. unable to create dependency binary file: ", 0), 0u)
      << primary.Message;

  logger_.Clear();
  size_t before = server->Requests().size();
  support::error err =
      downloadAzcopyWithFallback(support::Context::Background(), cfg_, logger_, th_, clients_, runner_);
  EXPECT_TRUE(errs::HasCode(err, "ERR::OS::FILE")) << err.Error();
  EXPECT_EQ(logger_.Messages(lumber::Level::Debug),
            std::vector<std::string>{"Downloading dependency to upload files"});  // no fallback
  // Any requests made during the fallback run went only to the primary table.
  for (size_t i = before; i < server->Requests().size(); ++i) {
    EXPECT_EQ(server->Requests()[i].path.rfind("/primary/", 0), 0u) << server->Requests()[i].path;
  }

  // Looking at the installed tool fails for another reason than its absence.
  logger_.Clear();
  before = server->Requests().size();
  // Looking at the installed tool fails because its folder is a file. UpdateAzCopy logs that error
  // at debug and returns it without downloading.
  err = UpdateAzCopy(support::Context::Background(), cfg_, logger_, th_, clients_, runner_);
  ASSERT_TRUE(err);
  EXPECT_EQ(logger_.Messages(lumber::Level::Debug),
            std::vector<std::string>{"Unable to update dependency binary: " + err.Error()});
  EXPECT_EQ(server->Requests().size(), before);
}

}  // namespace
}  // namespace quorvex::downloads
