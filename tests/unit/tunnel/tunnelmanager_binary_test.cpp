// The tunnel binary's download and update check, and the running-tunnel
// check, against the fake service.
#include <gtest/gtest.h>

#include <optional>

#include "common/sha256_hex.h"
#include "common/system_forms.h"
#include "common/tool_program.h"
#include "foundation/errs/errs.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "platform/file_lock.h"
#include "support/strings.h"
#include "tunnel/tunnelmanager/tunnelmanager.h"
#include "tunnelmanager_test_support.h"

namespace quorvex::tunneltest {
namespace {

const std::string kOld = "#!/bin/sh\necho old binary\n";

// The permission bits, which only a POSIX system keeps.
void ExpectExecutable(const std::string& path) {
  if (!testing::kWindows) {
    // The permissions are masked to the nine rwx bits and must be exactly 0755, the same bits
    // PlaceOldBinary sets, so a download has to leave the file just as runnable as a placed one.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0755)) << path;
  }
}

// The lock file `name` in the lock folder, as the manager names it.
std::string LockFile(const std::string& folder, const std::string& name) {
  // Joins the lock folder and the file name, so each test builds the same path the manager is
  // expected to lock.
  return (fs::path(folder) / name).string();
}

// Each test gets a manager built on a background context from the fixture's Deps. Tear-down
// releases the manager before the fixture's own tear-down runs.
class TunnelBinaryTest : public TunnelFixture {
 protected:
  void SetUp() override {
    TunnelFixture::SetUp();
    manager_ = NewTunnelManager(support::Context::Background(), Deps());
  }
  void TearDown() override {
    manager_.reset();
    TunnelFixture::TearDown();
  }
  void PlaceOldBinary(const std::string& content = kOld) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the permissions are set on the finished file.
    std::ofstream(Binary(), std::ios::binary) << content;
    fs::permissions(Binary(), fs::perms(0755));
  }
  // The served binary as the fake hands it out.
  std::string Served() { return fake_->Get(DownloadPath()); }
  // The fake keeps every request it has seen for the whole test, so table-driven tests compare
  // counts taken before and after a call rather than absolute counts.
  size_t Count(const std::string& method, const std::string& path) { return fake_->Requests(method, path).size(); }
  // This uses EXPECT rather than ASSERT because a helper that returns a value cannot use ASSERT;
  // callers repeat the null check with ASSERT_NE to stop the case.
  const errs::Err* Coded(const support::error& err) {
    const errs::Err* coded = errs::AsErr(err);
    EXPECT_NE(coded, nullptr) << err.Error();
    return coded;
  }

  std::unique_ptr<TunnelManager> manager_;
};

// A fresh download fetches the binary and its .sha256 digest once each, stores exactly the served
// bytes, and leaves only the final file in the target folder.
TEST_F(TunnelBinaryTest, DownloadIsVerifiedExecutableAndComplete) {
  ServeBinary();
  ASSERT_FALSE(manager_->DownloadBinary(support::Context::Background()));
  EXPECT_EQ(Count("GET", DownloadPath()), 1u);
  EXPECT_EQ(Count("GET", DownloadPath() + ".sha256"), 1u);
  EXPECT_EQ(ReadAll(Binary()), Served());
  ExpectExecutable(Binary());
  EXPECT_EQ(ListNames(Target()), std::vector<std::string>{BinaryName()}) << "nothing staged is left behind";
  // No request in the download carries credentials, neither the binary nor its digest.
  for (const auto& r : fake_->Requests()) EXPECT_FALSE(r.HasHeader("Authorization")) << r.path;
  EXPECT_EQ(Logged(lumber::Level::Debug, "Download tunnel binary from " + fake_->URL() + DownloadPath()).size(), 1u);
}

// The lock feature is not switched on here, so an existing binary is replaced without asking the
// tunnel config endpoint for a version.
TEST_F(TunnelBinaryTest, WithoutTheLockFeatureAPresentBinaryIsFetchedAgainUnasked) {
  PlaceOldBinary();
  ServeBinary();
  ASSERT_FALSE(manager_->DownloadBinary(support::Context::Background()));
  EXPECT_EQ(ReadAll(Binary()), Served());
  EXPECT_EQ(Count("GET", "/v1.0/tunnel/config"), 0u);
}

// Each case must fail with its code and text while the placed old binary stays byte for byte, with
// no staged file next to it.
TEST_F(TunnelBinaryTest, RefusedDownloadsLeaveTheOldBinaryUntouched) {
  struct Case {
    const char* name;
    std::function<void()> serve;
    const char* code;
    const char* text;
  };
  // In this order: each case's rules stay for the next, where newer rules win.
  const Case cases[] = {
      {"missing", [] {}, "ERR::HTTP::RESP", "non-20x status code 404"},
      {"tampered",
       [&] {
         ASSERT_TRUE(fake_->ServeFile(DownloadPath(), "#!/bin/sh\necho evil\n",
                                      testing::Sha256Hex("#!/bin/sh\necho good\n") + "  QZ\n"));
       },
       "ERR::TUN::VRF", "digest mismatch"},
      {"no digest",
       [&] {
         ASSERT_TRUE(fake_->AddRules(R"({"method": "GET", "path": "*.sha256", "responses": [{"status": 404}]})"));
       },
       "ERR::TUN::VRF", "no digest published"},
  };
  // The cases build on each other. "missing" adds no rule, so nothing is served yet and the
  // download gets a 404. "tampered" then serves a file whose published digest belongs to other
  // content. "no digest" keeps that file but answers every .sha256 request with 404, and this
  // newer rule wins.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old binary is rewritten at the start of each case, so each case checks its own refusal
    // from the same starting state.
    PlaceOldBinary();
    c.serve();
    support::error err = manager_->DownloadBinary(support::Context::Background());
    ASSERT_TRUE(err);
    const errs::Err* coded = Coded(err);
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(coded->Code, c.code);
    EXPECT_NE(err.Error().find(c.text), std::string::npos) << err.Error();
    EXPECT_EQ(ReadAll(Binary()), kOld);
    EXPECT_EQ(ListNames(Target()), std::vector<std::string>{BinaryName()});
  }
}

// The drop rule makes every request under /tunnel/ end with no reply at all.
TEST_F(TunnelBinaryTest, NoAnswerIsTheLinkError) {
  PlaceOldBinary();
  ASSERT_TRUE(fake_->AddRules(R"({"method": "GET", "path": "/tunnel/*", "responses": [{"drop": true}]})"));
  support::error err = manager_->DownloadBinary(support::Context::Background());
  const errs::Err* coded = Coded(err);
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->Code, "ERR:HTTP:LINK");
  // The request went out and nothing came back: not a connection problem.
  EXPECT_TRUE(coded->Message.starts_with("No whole answer came from TunnelDownloadLink - prod - " +
                                         global::PlatformKey() + ": GET \"" + fake_->URL() + "/tunnel/"))
      << coded->Message;
  EXPECT_TRUE(coded->Message.ends_with("\": Empty reply from server")) << coded->Message;
  EXPECT_EQ(ReadAll(Binary()), kOld);
}

// With an environment the download table has no entry for, no request is sent. The table lookup is
// logged with ERR::INV::ENV, but the call returns the link code, and the message ends with a
// space.
TEST_F(TunnelBinaryTest, AnEnvironmentWithoutADownloadEntryIsLoggedAndFailsAsNoAnswer) {
  cfg_.Env = "elsewhere";
  support::error err = manager_->DownloadBinary(support::Context::Background());
  const errs::Err* coded = Coded(err);
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->Code, "ERR:HTTP:LINK");
  EXPECT_EQ(coded->Message,
            "Facing problem in connecting with TunnelDownloadLink - elsewhere - " + global::PlatformKey() + " ");
  EXPECT_EQ(Logged(lumber::Level::Error, "ERR::INV::ENV").size(), 1u);
  EXPECT_TRUE(fake_->Requests().empty());
}

// With file locking on, the placed binary prints its version and the tunnel server's
// client_version is compared with it. Only a match keeps the binary. No answer, a non-JSON body, a
// 404 (even one naming the same version) and a binary that exits non-zero all lead to a fresh
// download.
TEST_F(TunnelBinaryTest, WithTheLockFeatureTheVersionCheckDecides) {
  global::FileLockEnabled = true;
  struct Case {
    const char* name;
    std::string present;     // the binary on disk
    std::string configRule;  // the tunnel server's version answer, as a rule
    bool downloaded;
  };
  const std::string printsVersion = testing::ToolProgram("#!/bin/sh\necho 'QZ tunnel client v2.4.1 (build 7)'\n");
  const Case cases[] = {
      {"version in a longer line", printsVersion,
       R"({"method": "GET", "path": "/v1.0/tunnel/config", "responses": [{"body": {"config": {"client_version": "2.4.1"}}}]})",
       false},
      {"another version", printsVersion,
       R"({"method": "GET", "path": "/v1.0/tunnel/config", "responses": [{"body": {"config": {"client_version": "2.5.0"}}}]})",
       true},
      {"no answer", printsVersion, R"({"method": "GET", "path": "/v1.0/tunnel/config", "responses": [{"drop": true}]})",
       true},
      {"no JSON", printsVersion,
       R"({"method": "GET", "path": "/v1.0/tunnel/config", "responses": [{"body": "<html>"}]})", true},
      // A refusal's body never names the current version.
      {"the version in a refusal", printsVersion,
       R"({"method": "GET", "path": "/v1.0/tunnel/config", "responses": [{"status": 404, "body": {"config": {"client_version": "2.4.1"}}}]})",
       true},
      {"binary fails its version", testing::ToolProgram("#!/bin/sh\necho 2.4.1\nexit 1\n"),
       R"({"method": "GET", "path": "/v1.0/tunnel/config", "responses": [{"body": {"config": {"client_version": "2.4.1"}}}]})",
       true},
  };
  // The binary is served once for all cases. Each case adds a newer config rule, which wins over
  // the earlier ones.
  ServeBinary();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlaceOldBinary(c.present);
    ASSERT_TRUE(fake_->AddRules(c.configRule));
    // The download count before the call is taken so that only this case's download is counted.
    const size_t before = Count("GET", DownloadPath());
    ASSERT_FALSE(manager_->DownloadBinary(support::Context::Background()));
    EXPECT_EQ(Count("GET", DownloadPath()) - before, c.downloaded ? 1u : 0u);
    // A downloaded case holds the served bytes, and a kept one still holds exactly the program
    // placed for it.
    EXPECT_EQ(ReadAll(Binary()), c.downloaded ? Served() : c.present);
  }
  // The download leaves its lock file in the lock folder after the cases have run.
  EXPECT_TRUE(fs::exists(LockFile(Locks(), "QZ.lock")));
}

// The test takes the lock first and the manager gives up after 50 ms. The error wraps
// DeadlineExceeded, no request is made, and the old binary stays.
TEST_F(TunnelBinaryTest, WithTheLockFeatureAHeldLockEndsTheDownloadAfterItsTimeOut) {
  global::FileLockEnabled = true;
  PlaceOldBinary();
  ServeBinary();
  auto held = platform::FileLock::TryAcquire(LockFile(Locks(), "QZ.lock"));
  // Both parts are needed: ok() says the attempt raised no error, and has_value() says the lock
  // was actually obtained rather than found held.
  ASSERT_TRUE(held.ok() && held->has_value());
  auto deps = Deps();
  deps.downloadLockTimeout = std::chrono::milliseconds(50);
  auto manager = NewTunnelManager(support::Context::Background(), deps);
  support::error err = manager->DownloadBinary(support::Context::Background());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "failed to acquire lock for binary download: " + LockFile(Locks(), "QZ.lock") +
                             ".If the problem persists, try deleting the file. Error context deadline exceeded ");
  EXPECT_TRUE(support::Is(err, support::DeadlineExceeded));
  EXPECT_TRUE(fake_->Requests().empty());
  EXPECT_EQ(ReadAll(Binary()), kOld);
}

// The running-tunnel check.
class TunnelNamesTest : public TunnelBinaryTest {
 protected:
  // The job file gets an account of its own, so the Authorization header checked below can only
  // have come from the job file.
  void SetUp() override {
    TunnelBinaryTest::SetUp();
    job_.User = "job-user";
    job_.Key = "job-key";
  }
  // The body is passed base64-encoded, so the fake can return any bytes unchanged, including
  // non-JSON text and raw control characters.
  void Answer(int status, const std::string& body) {
    ASSERT_TRUE(fake_->AddRules(R"({"method": "GET", "path": "/v1.0/org/tunnels", "responses": [{"status": )" +
                                std::to_string(status) + R"(, "body_b64": ")" + Base64(body) + R"("}]})"));
  }
  // This is standard base64 with padding, built from a sliding bit buffer. For "ab", 'a' (97)
  // fills 8 bits and emits the top 6 as t[24]='Y'. 'b' brings val to 24930 and emits
  // t[(24930>>4)&63]=t[22]='W', with 2 bits left over. The tail shifts those into a 6-bit group,
  // giving t[8]='I', and one '=' pads the output to "YWI=".
  static std::string Base64(const std::string& in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int val = 0, bits = -6;
    for (unsigned char c : in) {
      val = (val << 8) + c;
      bits += 8;
      while (bits >= 0) {
        out.push_back(t[(val >> bits) & 0x3F]);
        bits -= 6;
      }
    }
    if (bits > -6) out.push_back(t[((val << 8) >> (bits + 8)) & 0x3F]);
    while (out.size() % 4) out.push_back('=');
    return out;
  }
  models::ZentrailYamlConfig job_;
};

// When several names are missing, the check reports only "gone", the first missing one, and not
// "also-gone".
TEST_F(TunnelNamesTest, AsksTheTunnelServerWithTheJobFilesAccount) {
  ASSERT_TRUE(fake_->SetTunnelServer(R"({"running": ["other", "mine"]})"));
  EXPECT_FALSE(manager_->ValidateTunnelNames({"mine"}, job_));
  auto seen = fake_->Requests("GET", "/v1.0/org/tunnels");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Header("Authorization"), "Basic " + Base64("job-user:job-key"));

  support::error err = manager_->ValidateTunnelNames({"mine", "gone", "also-gone"}, job_);
  const errs::Err* coded = Coded(err);
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->Code, "ERR::TUN::RUN");
  EXPECT_EQ(coded->Message, "Tunnel not running. tunnel with name: gone not found running");
}

// For each status and body, the check must either pass or fail with the given code. The full
// message is compared when one is given, and the extras are always compared. Each Answer adds a
// newer rule for the same path.
TEST_F(TunnelNamesTest, TheAnswersShapeDecides) {
  const std::string kShape = "Tunnel server response has a single data where as expected array of maps. ";
  struct Case {
    int status;
    std::string body;
    const char* code;  // "" for success
    std::string message;
    std::vector<std::string> extras;
  };
  const Case cases[] = {
      {200, R"([{"tunnel_name": "a", "id": 1}, {"tunnel_name": "t"}])", "", "", {}},
      {200,
       R"([{"tunnel_name": "other"}])",
       "ERR::TUN::RUN",
       "Tunnel not running. tunnel with name: t not found running",
       {}},
      // No tunnels at all.
      {200, "null", "ERR::TUN::RUN", "Tunnel not running. tunnel with name: t not found running", {}},
      {200, "[]", "ERR::TUN::RUN", "Tunnel not running. tunnel with name: t not found running", {}},
      // An element that names no tunnel makes the answer one of another shape.
      {200,
       R"([{"tunnel_name": "t"}, 7])",
       "ERR::TUN::RESP",
       kShape + "Element 1 of the answer has no text tunnel_name: 7",
       {}},
      {200,
       R"([{"tunnel_name": 5}, {"tunnel_name": "t"}])",
       "ERR::TUN::RESP",
       kShape + "Element 0 of the answer has no text tunnel_name: {\"tunnel_name\":5}",
       {}},
      {200,
       R"([{"name": "t"}])",
       "ERR::TUN::RESP",
       kShape + "Element 0 of the answer has no text tunnel_name: {\"name\":\"t\"}",
       {}},
      {200,
       R"([{"tunnel_name": null}])",
       "ERR::TUN::RESP",
       kShape + "Element 0 of the answer has no text tunnel_name: {\"tunnel_name\":null}",
       {}},
      {401,
       R"({"message": "Unauthorized"})",
       "ERR::TUN::RESP",
       "Tunnel server response has a single data where as expected array of maps. Unauthorized",
       {}},
      {200,
       R"({"message": {"why": 1}})",
       "ERR::TUN::RESP",
       "Tunnel server response has a single data where as expected array of maps. map[why:1]",
       {}},
      // Any other value says nothing about the tunnels.
      {200, "42", "ERR::TUN::RESP", kShape + "The answer was 42", {}},
      {200, R"("ok")", "ERR::TUN::RESP", kShape + "The answer was \"ok\"", {}},
      {200, "true", "ERR::TUN::RESP", kShape + "The answer was true", {}},
      {200, R"("\u001b[2Jt")", "ERR::TUN::RESP", kShape + "The answer was \"\\u001b[2Jt\"", {}},
      // An answer that is not 2xx never lists tunnels: it is a refusal, told
      // by its message when it gives one, else by its status.
      {400, "<html>bad request</html>", "ERR::TUN::RESP", kShape + "The tunnel server answered status 400", {}},
      {409, R"([{"tunnel_name": "t"}])", "ERR::TUN::RESP", kShape + "The tunnel server answered status 409", {}},
      {200, "<html>ok</html>", "ERR::JSON::UN_MAR", "", {"error unmarshalling tunnel server response"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Answer(c.status, c.body);
    support::error err = manager_->ValidateTunnelNames({"t"}, job_);
    // An empty code means the case must pass. The first case shows that extra fields such as "id"
    // do not matter.
    if (std::string(c.code).empty()) {
      EXPECT_FALSE(err) << err.Error();
      continue;
    }
    const errs::Err* coded = Coded(err);
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(coded->Code, c.code);
    // The unmarshalling case gives no message and is identified by its extras alone.
    if (!c.message.empty()) {
      EXPECT_EQ(coded->Message, c.message);
    }
    EXPECT_EQ(coded->Extras, c.extras);
  }
}

// Every answer shape carrying terminal-control text must reach the error and the log only in
// escaped form.
TEST_F(TunnelNamesTest, HostileTextOfEveryAnswerShapeIsShownEscaped) {
  // A clipboard write, a link, a line forged over the last one, a C1 control
  // sequence and a right-to-left override: as JSON text (C0 escaped, the
  // rest raw), and as the escapes the user is shown instead.
  const std::string kJson = R"(\u001b]52;c;cHduZWQ=\u0007\u001b]8;;http://evil/\u001b\\here\u001b]8;;\u001b\\)"
                            "\\rFAKE \u009b2J \u202etxt";
  const std::string kShown =
      R"(\x1b]52;c;cHduZWQ=\x07\x1b]8;;http://evil/\x1b\here\x1b]8;;\x1b\\x0dFAKE \u009b2J \u202etxt)";
  const std::string kShape = "Tunnel server response has a single data where as expected array of maps. ";
  struct Case {
    const char* shape;
    int status;
    std::string body;
    std::string message;  // "": only the absence of raw controls is checked
  } cases[] = {
      // A value of another shape is quoted as JSON: its C0 controls are
      // JSON escapes already.
      {"list", 200, R"([{"tunnel_name": "t"}, {"name": ")" + kJson + R"("}])", ""},
      {"scalar", 200, "\"" + kJson + "\"", ""},
      {"object", 200, R"({"message": ")" + kJson + R"("})", kShape + kShown},
      {"object with a refusal's status", 403, R"({"message": ")" + kJson + R"("})", kShape + kShown},
      {"error", 400, "\x1b]52;c;cHduZWQ=\x07\r\u009b2J \u202e<html>", ""},
      {"server error", 500, "\x1b]52;c;cHduZWQ=\x07\r\u009b2J \u202e<html>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    Answer(c.status, c.body);
    support::error err = manager_->ValidateTunnelNames({"t"}, job_);
    ASSERT_TRUE(err);
    const errs::Err* coded = Coded(err);
    ASSERT_NE(coded, nullptr);
    if (!c.message.empty()) {
      EXPECT_EQ(coded->Message, c.message);
    }
    // Escaping changes nothing in a text that holds no control character.
    EXPECT_EQ(support::EscapeControlCharacters(err.Error()), err.Error());
  }
  // Log entries from every case are checked the same way, because the failing checks also log.
  for (const auto& entry : logger_.Entries()) {
    EXPECT_EQ(support::EscapeControlCharacters(entry.message), entry.message);
  }
}

// When the tunnel list request gets no reply, the error gets the host code and a fixed extra, and
// one error line is logged.
TEST_F(TunnelNamesTest, NoAnswerIsTheHostError) {
  ASSERT_TRUE(fake_->AddRules(R"({"method": "GET", "path": "/v1.0/org/tunnels", "responses": [{"drop": true}]})"));
  support::error err = manager_->ValidateTunnelNames({"t"}, job_);
  const errs::Err* coded = Coded(err);
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->Code, "ERR:HTTP:HOST");
  // The request went out and nothing came back: not a connection problem.
  EXPECT_EQ(coded->Message, "No whole answer came from TUNNEL_SERVER_HOST :: " + fake_->URL() + " - prod: GET \"" +
                                fake_->URL() + "/v1.0/org/tunnels\": Empty reply from server");
  EXPECT_EQ(coded->Extras, std::vector<std::string>{"error fetching data from tunnel server"});
  EXPECT_EQ(Logged(lumber::Level::Error, "error in fetching tunnel details: ").size(), 1u);
}

}  // namespace
}  // namespace quorvex::tunneltest
