/*
 * Tests the storage back-ends picked by provider name against the fake service. S3 and GCP upload
 * with a single PUT; Azure uploads through an external upload tool or a block upload of its own.
 * Each test writes to links under a prefix named for the test, so recorded requests and stored
 * objects never mix. Uploads take StorageDeps from the fixture, whose UploadTool is a FakeTool
 * returning a fixed path or error, or a script standing in for the tool. global::AzureSDKEnabled
 * sends Azure straight to the block upload and is reset in TearDown. ManagedUploadToolTest covers
 * how the tool is found on the search path or downloaded and verified into the target directory's
 * work folder.
 */
#include "packaging/storage/storage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "common/built_in_endpoints.h"
#include "common/fake_service.h"
#include "common/fake_service_suite.h"
#include "common/quick_clients.h"
#include "common/recording_logger.h"
#include "common/scoped_env.h"
#include "common/system_forms.h"
#include "common/tool_program.h"
#include "common/wait_until.h"
#include "common/written_text.h"
#include "foundation/config/config.h"
#include "foundation/execute/runner.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"
#include "foundation/terminal/terminal_helper.h"
#include "packaging/storage/azure.h"
#include "packaging/storage/put.h"
#include "packaging/storage/upload_tool.h"
#include "platform/system.h"
#include "platform/temp_folder.h"
#include "support/format.h"
#include "support/strings.h"

namespace quorvex::storage {
namespace {

namespace fs = std::filesystem;
using testing::FakeService;
using testing::ReadAll;
using testing::RecordedRequest;
using testing::ScopedEnv;

// The same seed gives the same bytes. Truncating mt19937's output to char yields zeros and control
// bytes, so binary bodies are checked byte for byte.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

// Header names are lowercased, so the expected sets ignore how a client capitalizes them.
std::set<std::string> HeaderNames(const RecordedRequest& r) {
  std::set<std::string> names;
  for (const auto& [name, value] : r.headers) names.insert(support::ToLower(name));
  return names;
}

// An upload tool that is ready (or not) without a download.
class FakeTool final : public UploadTool {
 public:
  explicit FakeTool(support::Result<std::string> result) : result_(std::move(result)) {}
  support::Result<std::string> Prepare(const support::Context&) override {
    ++calls;
    return result_;
  }
  int calls = 0;

 private:
  support::Result<std::string> result_;
};

class StorageTest : public testing::FakeServiceSuite<> {
 protected:
  void SetUp() override {
    ASSERT_NE(fake_, nullptr) << "the fake service did not start";
    auto dir = platform::TempFolder::Make("qvx-storage-");
    ASSERT_TRUE(dir.ok());
    tmp_ = std::make_unique<platform::TempFolder>(std::move(*dir));
    root_ = tmp_->path();
    console_ = std::tmpfile();
    // A unique folder of the fake per test, so stored uploads never mix.
    prefix_ = "/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    global::AzureSDKEnabled = false;
    if (console_) std::fclose(console_);
  }

  fs::path WriteFile(const std::string& name, const std::string& data) {
    std::ofstream(root_ / name, std::ios::binary) << data;
    return root_ / name;
  }
  // The query with its signature must reach the store unchanged, as the S3 test checks with
  // rawQuery.
  std::string Link(const std::string& blob) { return fake_->URL() + prefix_ + "/" + blob + "?sv=2021&sig=s3cr3t"; }
  // Reads back everything written to the console scratch file.
  std::string Console() { return testing::StreamText(console_); }
  // console_ is copied into options_ on each call, so a change to options_ made before Deps, such
  // as parallelBlocks, takes effect.
  StorageDeps Deps(UploadTool& tool) {
    options_.console = console_;
    return StorageDeps{.cfg = cfg_,
                       .logger = logger_,
                       .th = th_,
                       .clients = clients_,
                       .uploadTool = tool,
                       .runner = runner_,
                       .options = options_};
  }
  // Filters to this test's prefix, so requests of other tests on the shared fake are left out.
  std::vector<RecordedRequest> Requests(const std::string& method = "") {
    return fake_->Requests(method, prefix_ + "/*");
  }
  void ExpectNoCredentials() {
    for (const auto& r : Requests()) {
      EXPECT_FALSE(r.HasHeader("Authorization")) << r.method << " " << r.path;
      EXPECT_FALSE(r.HasHeader("Cookie")) << r.method << " " << r.path;
    }
  }

  std::unique_ptr<platform::TempFolder> tmp_;
  fs::path root_;
  std::string prefix_;
  std::FILE* console_ = nullptr;
  ScopedEnv ci_{"CI", "true"};
  config::Config cfg_;
  testing::RecordingLogger logger_;
  terminal::TerminalHelper th_;
  testing::QuickClients clients_;
  execute::SystemRunner runner_;
  StorageOptions options_;
  // Prepare fails, so any Azure upload through noTool_ falls to the block upload.
  FakeTool noTool_{support::New("no tool here")};
};

TEST(StorageProvider, ComesFromTheLinksText) {
  // A googleapis.com host means GCP even when "minio" appears in the path; an amazonaws host or a
  // minio host means S3; anything else, including an empty link, means AZURE.
  const std::pair<const char*, const char*> cases[] = {
      {"https://storage.googleapis.com/bucket/o?X-Goog-Signature=1", "GCP"},
      {"https://storage.googleapis.com/minio/o", "GCP"},
      {"https://bucket.s3.us-east-1.amazonaws.com/o?X-Amz-Signature=1", "S3"},
      {"http://minio.internal:9000/bucket/o", "S3"},
      {"https://acct.blob.core.windows.net/c/o?sig=1", "AZURE"},
      {"", "AZURE"},
  };
  for (const auto& [link, provider] : cases) EXPECT_EQ(core::StorageProviderForLink(link), provider) << link;
}

TEST_F(StorageTest, ProviderNamesPickTheBackEndWhateverTheirCase) {
  FakeTool tool{std::string()};
  auto deps = Deps(tool);
  // Provider names match in any case, and an empty or unknown name gives the Azure back-end.
  EXPECT_NE(dynamic_cast<AwsS3Storage*>(NewStorageClient("s3", deps).get()), nullptr);
  EXPECT_NE(dynamic_cast<GCPStorage*>(NewStorageClient("GCP", deps).get()), nullptr);
  EXPECT_NE(dynamic_cast<GCPStorage*>(NewStorageClient("gcp", deps).get()), nullptr);
  EXPECT_NE(dynamic_cast<AzBlobStorage*>(NewStorageClient("AZURE", deps).get()), nullptr);
  EXPECT_NE(dynamic_cast<AzBlobStorage*>(NewStorageClient("", deps).get()), nullptr);
  EXPECT_NE(dynamic_cast<AzBlobStorage*>(StorageClients(deps).NewStorageClient("other").get()), nullptr);
}

TEST_F(StorageTest, S3IsOnePutWithTheLengthAndNoHeadersOfItsOwn) {
  const std::string data = RandomBytes(300000, 1);
  const fs::path file = WriteFile("payload.zip", data);
  auto err = AwsS3Storage(Deps(noTool_)).Upload(support::Context::Background(), file.string(), Link("payload.zip"));
  ASSERT_FALSE(err) << err.Error();

  auto puts = Requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].path, prefix_ + "/payload.zip");
  EXPECT_EQ(puts[0].rawQuery, "sv=2021&sig=s3cr3t");
  EXPECT_EQ(puts[0].body, data);
  // Exactly these four headers: no content type, no auth, nothing of the back-end's own beyond the
  // length.
  EXPECT_EQ(HeaderNames(puts[0]), (std::set<std::string>{"host", "accept", "accept-encoding", "content-length"}));
  EXPECT_EQ(puts[0].Header("Content-Length"), "300000");
  EXPECT_EQ(fake_->Get(prefix_ + "/payload.zip"), data);
}

// GCS streams the body with chunked transfer, so there is no Content-Length header.
TEST_F(StorageTest, GoogleCloudStorageSendsTheFileInChunks) {
  const std::string data = RandomBytes(70000, 2);
  const fs::path file = WriteFile("job.yaml", data);
  auto err = GCPStorage(Deps(noTool_)).Upload(support::Context::Background(), file.string(), Link("job.yaml"));
  ASSERT_FALSE(err) << err.Error();

  auto puts = Requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body, data);
  EXPECT_EQ(HeaderNames(puts[0]), (std::set<std::string>{"host", "accept", "accept-encoding", "transfer-encoding"}));
  EXPECT_EQ(puts[0].Header("Transfer-Encoding"), "chunked");
  // 70000 bytes is logged as 70.00 kB, so a kB here is 1000 bytes.
  EXPECT_EQ(logger_.Messages(lumber::Level::Debug),
            (std::vector<std::string>{"Uploading data to GCS Storage...", "Payload size: 70.00 kB"}));
}

TEST_F(StorageTest, RefusedPutsFailWithTheStatusAndLogTheAnswer) {
  const fs::path file = WriteFile("f", "data");
  ASSERT_TRUE(fake_->AddRules(R"({"method": "PUT", "path": ")" + prefix_ +
                              R"(/denied", "response": {"status": 403, "body": "Access\u001b[2JDenied"}})"));
  ASSERT_TRUE(fake_->AddRules(R"({"method": "PUT", "path": ")" + prefix_ + R"(/empty", "response": {"status": 204}})"));
  auto s3 = AwsS3Storage(Deps(noTool_));
  auto gcs = GCPStorage(Deps(noTool_));

  auto err = s3.Upload(support::Context::Background(), file.string(), Link("denied"));
  ASSERT_TRUE(err);
  // The S3 and GCS messages differ only in the comma after "upload".
  EXPECT_EQ(err.Error(), "failed to upload status code 403:403 Forbidden");
  err = gcs.Upload(support::Context::Background(), file.string(), Link("denied"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "failed to upload, status code 403:403 Forbidden");
  // Only 200 counts as stored.
  err = s3.Upload(support::Context::Background(), file.string(), Link("empty"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "failed to upload status code 204:204 No Content");

  const auto errors = logger_.Messages(lumber::Level::Error);
  // Three errors are logged: S3 403, GCS 403, then S3 204. The first two carry the body's text.
  ASSERT_EQ(errors.size(), 3u);
  // The answer's text is logged with its control characters escaped.
  EXPECT_TRUE(errors[0].ends_with("failed to upload to storage, response Access\\x1b[2JDenied")) << errors[0];
  EXPECT_TRUE(errors[1].ends_with("failed to upload to GCS storage, response Access\\x1b[2JDenied")) << errors[1];
}

// Every back-end's file lands where its link points or the upload fails: a
// redirect that would turn it into a GET (301, 302, 303: a captive portal's
// login page answering 200 would stand for the upload) or take it to another
// origin (307, 308) is refused, naming its status and target, and nothing
// reaches the target. A 307 to the link's own origin is followed with the
// body.
TEST_F(StorageTest, AnUploadLandsWhereItsLinkPointsOrFailsNamingTheRedirect) {
  global::AzureSDKEnabled = true;  // the block upload of our own
  options_.parallelBlocks = 1;     // one block answered at a time
  // The port is what follows the last ':' of the fake's URL.
  const std::string port = fake_->URL().substr(fake_->URL().rfind(':') + 1);
  // Another host name for the same machine: another origin to the client.
  const std::string otherOrigin = "http://localhost:" + port;
  struct Upload {
    std::string provider;
    fs::path file;
  };
  // The small file goes through each back-end once. The 600000-byte file makes Azure use blocks,
  // where the first block's PUT meets the redirect.
  const std::vector<Upload> uploads = {
      {"S3", WriteFile("small", "data")},
      {"GCP", WriteFile("small", "data")},
      {"AZURE", WriteFile("small", "data")},
      {"AZURE", WriteFile("blocks", RandomBytes(600000, 5))},
  };
  for (const auto& upload : uploads) {
    for (int status : {301, 302, 303, 307, 308}) {
      // For example "S3-small-301": a blob name unique per provider, file and status, so each rule
      // matches one upload.
      const std::string blob = support::Sprintf("%s-%s-%d", upload.provider, upload.file.filename().string(), status);
      SCOPED_TRACE(blob);
      // A login page at the link's own origin, or another origin.
      const bool intoAGet = status < 307;
      const std::string targetPath = prefix_ + (intoAGet ? "/portal-" : "/elsewhere-") + blob;
      const std::string target = (intoAGet ? fake_->URL() : otherOrigin) + targetPath + "?next=upload";
      const std::string named =
          intoAGet ? "redirects to " + target + ", where the request would go as a GET without its body"
                   : "redirects to another origin, " + otherOrigin + "; the request's body is not sent there";
      // The target answers a GET with 200 and a login page, so following the redirect would look
      // like a success.
      ASSERT_TRUE(fake_->AddRules(support::Sprintf(
          R"({"method": "GET", "path": "%s", "response": {"status": 200, "body": "<html>Sign in</html>"}})",
          targetPath)));
      ASSERT_TRUE(fake_->AddRules(support::Sprintf(
          R"({"method": "PUT", "path": "%s/%s", "response": {"status": %d, "headers": {"Location": "%s"}}})", prefix_,
          blob, status, target)));
      auto err = NewStorageClient(upload.provider, Deps(noTool_))
                     ->Upload(support::Context::Background(), upload.file.string(), Link(blob));
      ASSERT_TRUE(err);
      EXPECT_TRUE(errs::HasCode(err, "ERR::HTTP::RDR")) << err.Error();
      EXPECT_NE(err.Error().find("The request to storage :: " + fake_->URL() + " was redirected: PUT"),
                std::string::npos)
          << err.Error();
      EXPECT_NE(err.Error().find(support::Sprintf("the answer (status %d) %s", status, named)), std::string::npos)
          << err.Error();
      // The redirect was not followed: one PUT to the link and no request of any method at the
      // target.
      EXPECT_EQ(fake_->Requests("PUT", prefix_ + "/" + blob).size(), 1u) << "the upload went once";
      EXPECT_TRUE(fake_->Requests("", targetPath).empty()) << "nothing reaches the target";
    }
  }
  for (const char* provider : {"S3", "GCP", "AZURE"}) {
    SCOPED_TRACE(provider);
    const std::string blob = std::string(provider) + "-moved";
    // "times": 1 limits the 307 to the first PUT; the repeated PUT to the "-here" link on the same
    // origin is then stored.
    ASSERT_TRUE(fake_->AddRules(support::Sprintf(
        R"({"method": "PUT", "path": "%s/%s", "times": 1, "response": {"status": 307, "headers": {"Location": "%s"}}})",
        prefix_, blob, Link(blob + "-here"))));
    auto err = NewStorageClient(provider, Deps(noTool_))
                   ->Upload(support::Context::Background(), uploads[0].file.string(), Link(blob));
    ASSERT_FALSE(err) << err.Error();
    EXPECT_EQ(fake_->Get(prefix_ + "/" + blob + "-here"), "data");
  }
}

TEST_F(StorageTest, MissingLocalFileFailsBeforeAnyRequest) {
  global::AzureSDKEnabled = true;
  const std::string missing = (root_ / "missing.zip").string();
  for (const char* provider : {"S3", "GCP", "AZURE"}) {
    auto err = NewStorageClient(provider, Deps(noTool_))->Upload(support::Context::Background(), missing, Link("x"));
    ASSERT_TRUE(err) << provider;
    const errs::Err* coded = errs::AsErr(err);
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(coded->Code, "ERR::JOB::UPL");
    // The system gives the reason in its own words.
    const std::string opened = "Unable to upload job payload open " + missing + ": ";
    EXPECT_TRUE(coded->Message.starts_with(opened)) << coded->Message;
    if (!testing::kWindows) {
      // Elsewhere the system's wording differs, so only the message's prefix is checked there.
      EXPECT_EQ(coded->Message, opened + "No such file or directory");
    }
  }
  // No back-end sends a request for a file it cannot open.
  EXPECT_TRUE(Requests().empty());
}

TEST_F(StorageTest, AzureBlockUploadAssemblesAFileOfSeveralBlocks) {
  global::AzureSDKEnabled = true;
  // 256*1024*2+1000 = 525288 bytes: two full 256 KiB blocks and one of 1000 bytes, then a block
  // list, which makes four PUTs.
  const std::string data = RandomBytes(256 * 1024 * 2 + 1000, 3);
  const fs::path file = WriteFile("payload.zip", data);
  // The tool's path never runs, and calls stays at 0 because the switch skips the tool.
  FakeTool tool{std::string("/never/run")};
  auto err = AzBlobStorage(Deps(tool)).Upload(support::Context::Background(), file.string(), Link("payload.zip"));
  ASSERT_FALSE(err) << err.Error();

  EXPECT_EQ(tool.calls, 0);  // the switch keeps the tool out
  EXPECT_EQ(fake_->Get(prefix_ + "/payload.zip"), data);
  auto puts = Requests("PUT");
  ASSERT_EQ(puts.size(), 4u);
  size_t blockBytes = 0;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(puts[i].rawQuery.find("comp=block&blockid="), std::string::npos) << puts[i].rawQuery;
    EXPECT_NE(puts[i].rawQuery.find("sig=s3cr3t"), std::string::npos);
    EXPECT_LE(puts[i].body.size(), 256u * 1024);
    EXPECT_EQ(puts[i].Header("x-ms-version"), kAzureVersion);
    blockBytes += puts[i].body.size();
  }
  // The blocks add up to exactly the file's size, so no byte is sent twice or dropped.
  EXPECT_EQ(blockBytes, data.size());
  EXPECT_NE(puts[3].rawQuery.find("comp=blocklist"), std::string::npos);
  ExpectNoCredentials();
  const auto infos = logger_.Messages(lumber::Level::Info);
  // Three info lines: the start, and two completion lines.
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[0], "Uploading file using azure sdk");
  EXPECT_TRUE(infos[1].starts_with("File upload completed in "));
  EXPECT_TRUE(infos[2].starts_with("File upload completed in "));
  EXPECT_EQ(Console(), "");  // neither verbose nor large
}

TEST_F(StorageTest, AzureFileOfOneBlockGoesUpInOneRequest) {
  global::AzureSDKEnabled = true;
  const fs::path file = WriteFile("job.yaml", "version: 0.2\n");
  auto err = AzBlobStorage(Deps(noTool_)).Upload(support::Context::Background(), file.string(), Link("job.yaml"));
  ASSERT_FALSE(err) << err.Error();
  auto puts = Requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  // A file of one block goes up as a single BlockBlob PUT, with the link's query unchanged and no
  // comp parameter.
  EXPECT_EQ(puts[0].Header("x-ms-blob-type"), "BlockBlob");
  EXPECT_EQ(puts[0].rawQuery, "sv=2021&sig=s3cr3t");
  EXPECT_EQ(fake_->Get(prefix_ + "/job.yaml"), "version: 0.2\n");
}

TEST_F(StorageTest, AzureBlockRefusedFailsTheUploadWithItsStatus) {
  global::AzureSDKEnabled = true;
  // The rule matches only block PUTs (comp=block), so a block list would not be refused by it.
  ASSERT_TRUE(fake_->AddRules(R"({"method": "PUT", "path": ")" + prefix_ +
                              R"(/payload.zip", "query": {"comp": "block"}, "response": {"status": 403}})"));
  const fs::path file = WriteFile("payload.zip", RandomBytes(600000, 4));
  // With one block in flight, the refusal comes before any other block is sent, which makes the
  // count exactly one.
  options_.parallelBlocks = 1;
  auto err = AzBlobStorage(Deps(noTool_)).Upload(support::Context::Background(), file.string(), Link("payload.zip"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "error uploading file to Azure Blob Storage: Put Block failed, status code 403:403 Forbidden");
  // The first refusal stops the upload: no further block, no block list.
  EXPECT_EQ(Requests("PUT").size(), 1u);
}

TEST_F(StorageTest, AzureServerErrorIsTriedTwice) {
  global::AzureSDKEnabled = true;
  // "times": 1 refuses only the first PUT, so the second attempt is stored.
  ASSERT_TRUE(fake_->AddRules(R"({"method": "PUT", "path": ")" + prefix_ +
                              R"(/job.yaml", "times": 1, "response": {"status": 503}})"));
  const fs::path file = WriteFile("job.yaml", "v");
  auto err = AzBlobStorage(Deps(noTool_)).Upload(support::Context::Background(), file.string(), Link("job.yaml"));
  ASSERT_FALSE(err) << err.Error();
  EXPECT_EQ(Requests("PUT").size(), 2u);
}

// A stand-in for the upload tool, named as the tool is on the running
// system: the script `body`, or under wine its tool program.
fs::path ToolScript(const fs::path& dir, const std::string& body) {
  // The file is named as the tool is named on the running system and made executable (0755), so it
  // can be run by path.
  const fs::path tool = dir / testing::ProgramName("azcopy");
  std::ofstream(tool, std::ios::binary) << testing::ToolProgram("#!/bin/sh\n" + body + "\n");
  fs::permissions(tool, fs::perms(0755));
  return tool;
}

// A file of the test's as the tool's script names it.
std::string ForScript(const fs::path& file) {
  return testing::ScriptPath(file.string());
}

TEST_F(StorageTest, UploadToolGetsTheLinkAsOneArgumentAndNoShellSeesIt) {
  const fs::path args = root_ / "args";
  // The script appends each argument it receives on its own line to args, echoes to stdout and
  // stderr, and exits 0.
  const fs::path tool = ToolScript(root_, "for a in \"$@\"; do printf '%s\\n' \"$a\" >> " + ForScript(args) +
                                              "; done\necho tool output\necho tool error >&2");
  FakeTool provider{tool.string()};
  const fs::path file = WriteFile("payload.zip", "zip");
  const fs::path marker = root_ / "pwned";
  // The link carries quotes, ';' and $( ), each of which would create the marker if a shell read
  // it.
  const std::string link = Link("payload.zip") + "&x=';touch " + marker.string() + ";'$(touch " + marker.string() + ")";
  auto err = AzBlobStorage(Deps(provider)).Upload(support::Context::Background(), file.string(), link);
  ASSERT_FALSE(err) << err.Error();

  EXPECT_EQ(provider.calls, 1);
  // The tool gets exactly four arguments: copy, the file, the whole link as one argument, and
  // --log-level=NONE.
  EXPECT_EQ(ReadAll(args), "copy\n" + ForScript(file) + "\n" + link + "\n--log-level=NONE\n");
  EXPECT_FALSE(fs::exists(marker));
  // The tool succeeded, so no block upload reached the fake.
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(Console(), "");  // the tool speaks only in verbose mode
}

TEST_F(StorageTest, UploadToolOutputReachesTheConsoleInVerboseMode) {
  const fs::path tool = ToolScript(root_, "echo tool output");
  FakeTool provider{tool.string()};
  cfg_.Verbose = true;
  const fs::path file = WriteFile("payload.zip", "zip");
  ASSERT_FALSE(AzBlobStorage(Deps(provider)).Upload(support::Context::Background(), file.string(), Link("p")));
  EXPECT_EQ(Console(), "tool output\n");
}

TEST_F(StorageTest, FailingUploadToolFallsBackToTheBlockUpload) {
  // Exit status 3 makes the Azure back-end log the failure and fall back to its own block upload.
  const fs::path tool = ToolScript(root_, "exit 3");
  FakeTool provider{tool.string()};
  const fs::path file = WriteFile("payload.zip", "content");
  auto err = AzBlobStorage(Deps(provider)).Upload(support::Context::Background(), file.string(), Link("payload.zip"));
  ASSERT_FALSE(err) << err.Error();
  EXPECT_EQ(fake_->Get(prefix_ + "/payload.zip"), "content");
  const auto debug = logger_.Messages(lumber::Level::Debug);
  EXPECT_NE(
      std::find(debug.begin(), debug.end(), "Dependency failed with error exit status 3, falling back to block upload"),
      debug.end());
  // The fallback has no start message of its own.
  EXPECT_EQ(logger_.Messages(lumber::Level::Info).size(), 1u);
}

TEST_F(StorageTest, FailingFallbackIsAnUploadError) {
  const fs::path tool = ToolScript(root_, "exit 1");
  FakeTool provider{tool.string()};
  // The tool fails and the fallback's Put Blob is answered 409, which gives the coded upload
  // error.
  ASSERT_TRUE(fake_->AddRules(R"({"method": "PUT", "path": ")" + prefix_ + R"(/p", "response": {"status": 409}})"));
  const fs::path file = WriteFile("payload.zip", "content");
  auto err = AzBlobStorage(Deps(provider)).Upload(support::Context::Background(), file.string(), Link("p"));
  ASSERT_TRUE(err);
  const errs::Err* coded = errs::AsErr(err);
  ASSERT_NE(coded, nullptr);
  EXPECT_EQ(coded->Code, "ERR::JOB::UPL");
  EXPECT_EQ(coded->Message, "Unable to upload job payload Put Blob failed, status code 409:409 Conflict");
}

TEST_F(StorageTest, UploadToolStoppedByCancellationStartsNoBlockUpload) {
  const fs::path started = root_ / "started";
  // The script marks that it started, then sleeps long enough that only the cancel can end it in
  // time.
  const fs::path tool = ToolScript(root_, "touch " + ForScript(started) + "\nsleep 30");
  FakeTool provider{tool.string()};
  const fs::path file = WriteFile("payload.zip", "content");
  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  std::thread canceller([&] {
    // Cancelled once the tool is running.
    EXPECT_TRUE(testing::WaitUntil([&] { return fs::exists(started); }));
    cancel();
  });
  auto err = AzBlobStorage(Deps(provider)).Upload(ctx, file.string(), Link("payload.zip"));
  canceller.join();
  ASSERT_TRUE(err);
  EXPECT_TRUE(errs::HasCode(err, "ERR::JOB::UPL"));
  EXPECT_NE(err.Error().find("interrupted"), std::string::npos) << err.Error();
  // No block upload follows an interrupted tool.
  EXPECT_TRUE(Requests().empty());
}

TEST_F(StorageTest, UnavailableToolMeansTheBlockUploadAlone) {
  const fs::path file = WriteFile("payload.zip", "content");
  auto err = AzBlobStorage(Deps(noTool_)).Upload(support::Context::Background(), file.string(), Link("payload.zip"));
  ASSERT_FALSE(err) << err.Error();
  // Prepare is tried once; its failure leads straight to the block upload.
  EXPECT_EQ(noTool_.calls, 1);
  EXPECT_EQ(fake_->Get(prefix_ + "/payload.zip"), "content");
  EXPECT_EQ(logger_.Messages(lumber::Level::Info).front(), "Uploading file using azure sdk");
}

TEST_F(StorageTest, LargeUploadsShowProgressOutsideCI) {
  ScopedEnv notCI("CI", std::nullopt);
  terminal::TerminalHelper console;
  // Progress is drawn only for files of at least 1000 bytes here: 999 draws nothing and 2000 draws
  // a progress line.
  options_.progressFrom = 1000;
  options_.console = console_;
  StorageDeps deps{.cfg = cfg_,
                   .logger = logger_,
                   .th = console,
                   .clients = clients_,
                   .uploadTool = noTool_,
                   .runner = runner_,
                   .options = options_};
  const fs::path big = WriteFile("big", std::string(2000, 'x'));
  const fs::path small = WriteFile("small", std::string(999, 'x'));
  ASSERT_FALSE(AwsS3Storage(deps).Upload(support::Context::Background(), small.string(), Link("small")));
  EXPECT_EQ(Console(), "");
  ASSERT_FALSE(AwsS3Storage(deps).Upload(support::Context::Background(), big.string(), Link("big")));
  const std::string shown = Console();
  // The final line overwrites the line in place with '\r' and ends with a newline once the whole
  // file is sent.
  EXPECT_TRUE(shown.ends_with("\rUploaded 2.00 kB of 2.00 kB  \b\b\n")) << shown;

  // Under CI the same upload draws nothing.
  std::fclose(console_);
  console_ = std::tmpfile();
  // The last upload uses the fixture's th_, made while ci_ held CI at true, instead of console,
  // made after notCI cleared it.
  ASSERT_FALSE(AwsS3Storage(Deps(noTool_)).Upload(support::Context::Background(), big.string(), Link("big")));
  EXPECT_EQ(Console(), "");
}

class ManagedUploadToolTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // Every download table points at the fake.
    const fs::path hosts = root_ / "hosts.json";
    // "*" sends every download of the prod table to the fake; toolPath_ keeps the path part of the
    // tool's link.
    std::ofstream(hosts) << R"({"prod": {"*": ")" << fake_->URL() << R"("}})";
    ASSERT_FALSE(global::LoadHostsOverrides(hosts.string()));
    auto link = global::DownloadLink(global::AzcopyBinaryDownloadLink, "prod", global::PlatformKey());
    ASSERT_TRUE(link);
    toolPath_ = link->substr(fake_->URL().size());
    cfg_.Env = "prod";
    cfg_.TargetDirectory = (root_ / "project").string();
    fs::create_directories(root_ / "project");
    bin_ = root_ / "bin";
    fs::create_directories(bin_);
  }
  void TearDown() override {
    testing::RestoreBuiltInEndpoints();
    StorageTest::TearDown();
  }

  support::Result<std::string> Prepare() {
    // bin_ comes first on the search path; when PATH is unset, "/usr/bin" follows it.
    ScopedEnv path("PATH", bin_.string() + testing::kPathListSeparator + platform::GetEnv("PATH").value_or("/usr/bin"));
    ManagedUploadTool tool({.cfg = cfg_, .logger = logger_, .th = th_, .clients = clients_, .runner = runner_});
    return tool.Prepare(support::Context::Background());
  }

  // Where the managed copy goes: the work folder of the target directory.
  fs::path ManagedCopy() const { return root_ / "project" / ".quorvex" / testing::ProgramName("azcopy"); }

  // The managed copy is run too: under wine, as the tool stand-in.
  const std::string kManagedTool = testing::ToolProgram("#!/bin/sh\necho azcopy version 10.14.1\n");
  std::string toolPath_;
  fs::path bin_;
};

TEST_F(ManagedUploadToolTest, ToolOnTheSearchPathThatAnswersIsPreferred) {
  // The fake serves the managed tool at its download path, and a tool on the search path answers
  // with its version.
  ASSERT_TRUE(fake_->ServeFile(toolPath_, kManagedTool));
  ToolScript(bin_, "echo azcopy version 10.20.0");
  auto exe = Prepare();
  ASSERT_TRUE(exe.ok()) << exe.err().Error();
  // The answering tool on the search path is returned, yet the managed copy is still written.
  EXPECT_EQ(testing::Native(*exe), (bin_ / testing::ProgramName("azcopy")).string());
  // The managed copy is fetched and verified all the same.
  EXPECT_EQ(ReadAll(ManagedCopy()), kManagedTool);
}

TEST_F(ManagedUploadToolTest, SilentToolOnTheSearchPathIsIgnored) {
  ASSERT_TRUE(fake_->ServeFile(toolPath_, kManagedTool));
  ToolScript(bin_, "exit 1");
  // A search path tool that exits 1 is passed over for the managed copy.
  auto exe = Prepare();
  ASSERT_TRUE(exe.ok()) << exe.err().Error();
  EXPECT_EQ(testing::Native(*exe), ManagedCopy().string());
}

TEST_F(ManagedUploadToolTest, DownloadThatDoesNotMatchItsDigestIsNeverUsed) {
  // The served digest line does not match the served content, so the download is refused and no
  // managed copy is left.
  ASSERT_TRUE(fake_->ServeFile(toolPath_, kManagedTool, std::string(64, '0') + "  azcopy\n"));
  auto exe = Prepare();
  EXPECT_FALSE(exe.ok());
  EXPECT_FALSE(fs::exists(ManagedCopy()));
}

}  // namespace
}  // namespace quorvex::storage
