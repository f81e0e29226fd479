// The reception manager against the fake service: the job request (exact
// body, key order, headers), every refusal of its answer, and the uploads
// to the answer's links (the processed job file private to its owner and replaced in
// one step, each report configuration to its own link, the masked job file
// removed only after it went up).
#include "pipeline/receptionmanager/reception_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "common/fake_environment.h"
#include "common/fake_service.h"
#include "common/fake_service_suite.h"
#include "common/private_file.h"
#include "common/recording_logger.h"
#include "common/service_test.h"
#include "common/quick_clients.h"
#include "common/scoped_env.h"
#include "common/written_text.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/global/global.h"
#include "foundation/lumber/lumber.h"
#include "pipeline/receptionmanager/processed_job_file.h"
#include "platform/temp_folder.h"
#include "support/strings.h"

namespace quorvex::receptionmanager {
namespace {

namespace fs = std::filesystem;
using lumber::Level;
using testing::FakeService;
using testing::ReadAll;

// The job id in its canonical form: lowercase and hyphenated. Canonicalised answers and the masked
// copy's file name are compared against it.
constexpr const char* kJobID = "3f2b8c1e-9a4d-4e6f-8b2a-1c3d5e7f9a0b";

// A back-end that puts the file to the link with a plain request, as the S3
// and Google back-ends do, and records what it was asked; or one that fails.
class PutStorage final : public core::Storage {
 public:
  // Holds a reference to the factory's calls list, so the factory must outlive every storage it
  // makes. The fail flag is copied when the storage is made, so changing RecordingStorage::fail
  // only affects storages made afterwards.
  PutStorage(std::vector<std::pair<std::string, std::string>>& calls, bool fail) : calls_(calls), fail_(fail) {}
  // Records the (path, link) pair first, so even a refused upload shows what was offered. With
  // fail set it returns "upload refused" before any request is sent. Otherwise it PUTs the file's
  // whole content to the link with no Authorization header.
  support::error Upload(const support::Context& ctx, const std::string& path, const std::string& link) override {
    calls_.emplace_back(path, link);
    if (fail_) return support::New("upload refused");
    httpclient::Request req;
    req.method = "PUT";
    req.url = link;
    req.body = ReadAll(path);
    req.ctx = ctx;
    auto resp = httpclient::GetClient(std::chrono::seconds(10)).Do(req);
    if (!resp.ok()) return resp.err();
    // Integer division keeps only the hundreds digit. For example, 204/100 is 2 and is accepted,
    // while 304/100 is 3 and becomes the error "status 304".
    return resp->status / 100 == 2 ? nullptr : support::New("status " + std::to_string(resp->status));
  }

 private:
  std::vector<std::pair<std::string, std::string>>& calls_;
  bool fail_;
};

// Notes each provider name asked for and hands out PutStorage objects that all append to the same
// calls list.
class RecordingStorage final : public core::StorageFactory {
 public:
  std::unique_ptr<core::Storage> NewStorageClient(std::string_view provider) override {
    providers.emplace_back(provider);
    return std::make_unique<PutStorage>(calls, fail);
  }
  // One entry per NewStorageClient call, in call order. The payload test expects four "S3" entries
  // for its four uploads.
  std::vector<std::string> providers;
  std::vector<std::pair<std::string, std::string>> calls;  // (local path, link)
  bool fail = false;
};

// Returns the coded error inside err, or a static default Err when err carries none. Callers can
// therefore read .Code directly, and an uncoded error reads as an empty code.
const errs::Err& Coded(const support::error& err) {
  static const errs::Err kNone{};
  const errs::Err* coded = errs::AsErr(err);
  return coded ? *coded : kNone;
}

// Each test gets a fake service with the UK account, a fresh temporary target directory and CI set
// to "true". It also gets an environment whose two variables become repo_name and trigger_by, the
// first two keys of every job request body.
class ReceptionTest : public testing::ServiceTest<> {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ASSERT_TRUE(fake_->AddService(testing::kAccountUK));
    ASSERT_NO_FATAL_FAILURE(MakeFolder("qvx-reception-"));
    root_ = tmp_->path();
    // The processed job file is written into the target directory, so pointing it at the temporary
    // folder keeps .updatedquorvex.yaml inside the test's own root.
    cfg_.TargetDirectory = root_.string();
    // Made only after cfg_.TargetDirectory is set, so the manager is built with the temporary
    // root.
    manager_ = std::make_unique<ReceptionManager>(
        ReceptionManager::Deps{.cfg = cfg_, .logger = logger_, .clients = clients_, .storage = storage_, .env = env_});
  }

  // Asks for a job with a background context. The result carries the status, the decoded answer if
  // any, and the error.
  core::JobUploadLink Create(const models::ZentrailYamlConfig& job) {
    return manager_->GetJobUploadLink(support::Context::Background(), job);
  }
  // The fake answers the job request with `status` and `body`.
  void Answer(int status, const std::string& body) {
    // The body is spliced in raw, so callers pass JSON text, quotes included for strings, for
    // example R"("down")".
    ASSERT_TRUE(fake_->AddRules(R"({"method": "POST", "path": "/reception/api/init", "response": {"status": )" +
                                std::to_string(status) + R"(, "body": )" + body + "}}"));
  }

  testing::ScopedEnv ci_{"CI", "true"};
  fs::path root_;
  testing::QuickClients clients_;
  RecordingStorage storage_;
  testing::FakeEnvironment env_{{{"REPO_NAME", "shop"}, {"TRIGGER_BY", "QV-CLI"}}};
  std::unique_ptr<ReceptionManager> manager_;
};

TEST_F(ReceptionTest, TheJobRequestOfAPlainJob) {
  Answer(200, std::string(R"({"jobId": ")") + kJobID + R"(", "config": "c", "blobName": "b"})");
  models::ZentrailYamlConfig job;
  job.TestType = "raw";
  job.TriggerSource = "cli";
  job.Project.Name = "web";
  // Outside quick-run mode this id is not sent: the body below carries "jobID":"".
  job.JobID = "ignored-outside-quick-run";
  auto got = Create(job);
  ASSERT_FALSE(got.err) << got.err.Error();
  EXPECT_EQ(got.status, 200);
  ASSERT_TRUE(got.answer);
  EXPECT_EQ(got.answer->JobID, kJobID);
  EXPECT_EQ(got.answer->BlobName, "b");

  // Exactly one POST, so a successful job request is not repeated.
  auto seen = fake_->Requests("POST", "/reception/api/init");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Header("Authorization"), "Basic dTpr");  // u:k
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  // The expected body fixes the key order. Unset members are still sent as empty strings or false,
  // and configPath is null when there is no report configuration.
  EXPECT_EQ(seen[0].body,
            R"({"repo_name":"shop","trigger_by":"QV-CLI","test_type":"raw","trigger_source":"cli","jobID":"",)"
            R"("performance":false,"project":{"id":"","name":"web","type":""},)"
            R"("storageConfig":{"region":"","enabled":false,"name":"","platform":""},"configPath":null})");
}

TEST_F(ReceptionTest, TheJobRequestWithReportConfigurationsAndTheOptionalMembers) {
  Answer(200, std::string(R"({"jobId": ")") + kJobID + R"("})");
  models::ZentrailYamlConfig job;
  // In quick-run mode the supplied JobID "my-job" goes into the request unchanged.
  job.QuickRunMode = true;
  job.JobID = "my-job";
  job.Performance.emplace();
  job.DifferentialUpload = models::DifferentialUpload{true, 24, false};
  job.RegionConfig.Storage.Region = "eastus";
  job.RegionConfig.Storage.Enabled = true;
  // Three reports, the first with no ConfigPath. Only the two set paths are sent, reduced to file
  // names: "reports/cfg/second.json" becomes "second.json".
  job.PartialReports.resize(3);
  job.PartialReports[1].ConfigPath = "reports/cfg/second.json";
  job.PartialReports[2].ConfigPath = "third.json";
  // AccessibilityJob does not override an explicit tag: the body carries "brand".
  job.AccessibilityJob = true;
  job.WhiteLabelProductTag = "brand";
  ASSERT_FALSE(Create(job).err);

  auto seen = fake_->Requests("POST", "/reception/api/init");
  ASSERT_EQ(seen.size(), 1u);
  // differentialUpload appears only because it was set, placed between project and storageConfig.
  // white_label_product_tag closes the body.
  EXPECT_EQ(seen[0].body,
            R"({"repo_name":"shop","trigger_by":"QV-CLI","test_type":"","trigger_source":"","jobID":"my-job",)"
            R"("performance":true,"project":{"id":"","name":"","type":""},)"
            R"("differentialUpload":{"enabled":true,"ttlHours":24,"forcedDisabled":false},)"
            R"("storageConfig":{"region":"eastus","enabled":true,"name":"","platform":""},)"
            R"("configPath":["second.json","third.json"],"white_label_product_tag":"brand"})");
}

// Calls BuildReceptionRequest directly with an empty fake environment, so no service is involved.
TEST(ReceptionRequest, TheProductTagFallsBackToAccessibilityScheduling) {
  testing::FakeEnvironment env;
  models::ZentrailYamlConfig job;
  job.AccessibilityJob = true;
  // With accessibility and ItafMode set and no explicit tag, the tag falls back. JobID "j" is kept
  // here without QuickRunMode, unlike the plain job above where ItafMode was unset.
  job.ItafMode = true;
  job.JobID = "j";
  auto request = BuildReceptionRequest(job, env);
  EXPECT_EQ(request.WhiteLabelProductTag, "accessibility-scheduling");
  EXPECT_EQ(request.JobID, "j");
  // No reports leaves ConfigPath unset, which the request bodies above show as null.
  EXPECT_FALSE(request.ConfigPath.has_value());
}

// Each case checks the returned status, that no answer came back, and either the coded error or,
// for uncoded errors, the whole message.
TEST_F(ReceptionTest, EachRefusalOfTheAnswerHasItsOwnError) {
  struct Case {
    int status;
    std::string body;
    std::string code;
    std::string message;
    int wantStatus;
  };
  // The canonical id as a quoted JSON string, ready to splice into bodies.
  const std::string uuid = std::string("\"") + kJobID + "\"";
  // A 403 fails even with a valid jobId. A 200 with a 5-character id fails on length, and a 'z' in
  // the last group fails on format. An "error" member fails as a struct error despite a good id.
  // The 409's error member is appended after its status text.
  const Case cases[] = {
      {401, R"("Unauthorized")", "ERR::JOB::INI", "Unable to create a job. Invalid user/key credentials", 401},
      {403, R"({"jobId": )" + uuid + "}", "ERR::JOB::INI", "Unable to create a job. Forbidden access", 403},
      {200, R"({"jobId": "12345"})", "", "invalid UUID length: 5", 200},
      {200, R"({"jobId": "3f2b8c1e-9a4d-4e6f-8b2a-1c3d5e7f9a0z"})", "", "invalid UUID format", 200},
      {200, R"({"jobId": )" + uuid + R"(, "error": "quota exceeded"})", "ERR::RESP::STRCT",
       "Error in response struct. quota exceeded", 200},
      // Another status is never read as a job, whatever its body holds.
      {400, R"("not json")", "ERR::JOB::INI", "Unable to create a job. The service answered 400 Bad Request.", 400},
      {404, R"({"jobId": )" + uuid + "}", "ERR::JOB::INI",
       "Unable to create a job. The service answered 404 Not Found.", 404},
      {409, R"({"error": "quota exceeded"})", "ERR::JOB::INI",
       "Unable to create a job. The service answered 409 Conflict: quota exceeded", 409},
  };
  for (const auto& c : cases) {
    // Reset before each case, so the rule added by the previous case cannot answer this one.
    ASSERT_TRUE(fake_->Reset());
    Answer(c.status, c.body);
    logger_.Clear();
    auto got = Create(models::ZentrailYamlConfig{});
    ASSERT_TRUE(got.err) << c.body;
    EXPECT_FALSE(got.answer) << c.body;
    EXPECT_EQ(got.status, c.wantStatus) << c.body;
    // An empty code marks an error carrying no Err, so it is compared by its full text.
    if (c.code.empty()) {
      EXPECT_EQ(got.err.Error(), c.message);
    } else {
      EXPECT_EQ(Coded(got.err).Code, c.code) << c.body;
      if (!c.message.empty()) {
        EXPECT_EQ(Coded(got.err).Message, c.message) << c.body;
      }
    }
  }
}

TEST_F(ReceptionTest, AnInvalidJobIDAndAnUndecodableAnswerAreLogged) {
  Answer(200, R"({"jobId": "nope"})");
  ASSERT_TRUE(Create(models::ZentrailYamlConfig{}).err);
  auto errors = logger_.Messages(Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  // The log line quotes the raw id and the validation error; "nope" has 4 characters, hence
  // "length: 4".
  EXPECT_NE(errors[0].find("got invalid jobID from reception API nope, err: invalid UUID length: 4"),
            std::string::npos);

  ASSERT_TRUE(fake_->Reset());
  // The body is a JSON string, not an object, so it cannot be decoded as an answer.
  Answer(200, R"("[")");
  logger_.Clear();
  auto got = Create(models::ZentrailYamlConfig{});
  // A decoding failure carries ERR::JSON::UN_MAR with no extras and logs exactly one error line.
  EXPECT_EQ(Coded(got.err).Code, "ERR::JSON::UN_MAR");
  EXPECT_TRUE(Coded(got.err).Extras.empty());
  errors = logger_.Messages(Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Unable to parse job upload link response."), std::string::npos);
}

TEST_F(ReceptionTest, AnyStatusBelow500WithAGoodAnswerCreatesTheJob) {
  // A 201 counts as success, and the braced id is accepted.
  Answer(201, std::string(R"({"jobId": "{)") + kJobID + R"(}"})");
  auto got = Create(models::ZentrailYamlConfig{});
  ASSERT_FALSE(got.err) << got.err.Error();
  // The returned status is 200, not the 201 the fake sent.
  EXPECT_EQ(got.status, 200);
}

// The service had the whole request when it answered: a job may exist, and
// a second request could make another.
TEST_F(ReceptionTest, AServerErrorEndsTheJobRequestAtOnceSayingAJobMayExist) {
  // A 5xx status ends the request with status 0 and no answer. The POST count below shows there
  // was a single attempt.
  Answer(503, R"("down")");
  auto got = Create(models::ZentrailYamlConfig{});
  EXPECT_EQ(got.status, 0);
  EXPECT_FALSE(got.answer);
  EXPECT_EQ(Coded(got.err).Code, "ERR::JOB::INI");
  EXPECT_EQ(Coded(got.err).Message,
            "Unable to create a job. The job request reached the service, which answered 503 Service Unavailable: a "
            "job may have been created. It was not sent again.");
  EXPECT_EQ(fake_->Requests("POST", "/reception/api/init").size(), 1u);
}

// Every accepted form is used from then on in the canonical one, so no brace,
// prefix or capital of the service's spelling reaches a URL or a folder name.
TEST(UUIDForms, TheUsualTextFormsAreAcceptedAndCanonicalised) {
  // The accepted spellings are plain, braced, with a urn:uuid: prefix in either case, and 32 hex
  // digits without hyphens. Each validates (no error) and is rewritten in place to the canonical
  // form.
  for (std::string id : {"3f2b8c1e-9a4d-4e6f-8b2a-1c3d5e7f9a0b", "{3f2b8c1e-9a4d-4e6f-8b2a-1c3d5e7f9a0b}",
                         "urn:uuid:3f2b8c1e-9a4d-4e6f-8b2a-1c3d5e7f9a0b",
                         "URN:UUID:3F2B8C1E-9A4D-4E6F-8B2A-1C3D5E7F9A0B", "3f2b8c1e9a4d4e6f8b2a1c3d5e7f9a0b"}) {
    // ValidateResponse rewrites answer.JobID in place, so a fresh answer is made on each pass.
    models::ReceptionResponse answer;
    answer.JobID = id;
    EXPECT_FALSE(ValidateResponse(answer)) << id;
    EXPECT_EQ(answer.JobID, "3f2b8c1e-9a4d-4e6f-8b2a-1c3d5e7f9a0b") << id;
  }
  // Rejected spellings: empty, an underscore in place of a hyphen, square brackets, and a
  // misspelled prefix.
  for (std::string id : {"", "3f2b8c1e-9a4d-4e6f-8b2a_1c3d5e7f9a0b", "[3f2b8c1e-9a4d-4e6f-8b2a-1c3d5e7f9a0b]",
                         "urn:uid::3f2b8c1e-9a4d-4e6f-8b2a-1c3d5e7f9a0b"}) {
    models::ReceptionResponse answer;
    answer.JobID = id;
    EXPECT_TRUE(ValidateResponse(answer)) << id;
  }
}

// ---- uploads ----

class ReceptionUploadTest : public ReceptionTest {
 protected:
  void SetUp() override {
    ReceptionTest::SetUp();
    // The fake then answers job requests with links it serves itself, so uploaded content can be
    // read back with Get.
    ASSERT_TRUE(fake_->SetReception("{}"));
  }
  // After a failed request it records a non-fatal failure and returns a default answer, so the
  // test can go on.
  models::ReceptionResponse CreateJob(const models::ZentrailYamlConfig& job) {
    auto got = Create(job);
    EXPECT_FALSE(got.err) << got.err.Error();
    return got.answer.value_or(models::ReceptionResponse{});
  }
  static std::string PathOf(const std::string& link) {
    auto start = link.find('/', link.find("//") + 2);
    return link.substr(start, link.find('?') - start);
  }
  // Creates any parent folders and returns the full path. The temporary ofstream closes at the end
  // of the statement, so the file is complete when this returns.
  fs::path Write(const std::string& name, const std::string& content) {
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name, std::ios::binary) << content;
    return root_ / name;
  }
};

TEST_F(ReceptionUploadTest, PayloadJobFileAndReportConfigurationsReachTheirOwnLinksWithoutCredentials) {
  models::ZentrailYamlConfig job;
  job.Version = "0.2";
  job.Key = "k";
  job.PartialReports.resize(2);
  job.PartialReports[0].ConfigPath = Write("first.json", "{\"a\":1}").string();
  job.PartialReports[1].ConfigPath = Write("cfg/second.json", "{\"b\":2}").string();
  auto answer = CreateJob(job);
  // The answer carries one config link per report configuration, in report order.
  ASSERT_EQ(answer.ConfigFile.size(), 2u);
  // The links are copied into the job because the upload takes each report's link from
  // ConfigPathURL.
  job.PartialReports[0].ConfigPathURL = answer.ConfigFile[0];
  job.PartialReports[1].ConfigPathURL = answer.ConfigFile[1];
  auto archive = Write("payload.zip", "zip bytes");

  ASSERT_FALSE(manager_->UploadJobPayloadAndYaml(support::Context::Background(), answer, archive.string(), job));

  EXPECT_EQ(fake_->Get(PathOf(answer.Code)), "zip bytes");
  EXPECT_EQ(fake_->Get(PathOf(answer.ConfigFile[0])), "{\"a\":1}");
  EXPECT_EQ(fake_->Get(PathOf(answer.ConfigFile[1])), "{\"b\":2}");
  // The processed job file has this fixed name under the target directory. What the fake stored at
  // answer.Config must equal its content.
  const fs::path processed = root_ / ".updatedquorvex.yaml";
  EXPECT_EQ(fake_->Get(PathOf(answer.Config)), ReadAll(processed));
  // An empty reason means the file is private to its owner.
  EXPECT_EQ(quorvex::testing::WhyNotPrivate(processed.string()), "");
  auto puts = fake_->Requests("PUT");
  // Four PUTs: the archive, the processed job file and the two report configurations.
  ASSERT_EQ(puts.size(), 4u);
  for (const auto& put : puts) EXPECT_FALSE(put.HasHeader("Authorization")) << put.path;
  // Links of the fake name an S3-compatible store.
  EXPECT_EQ(storage_.providers, (std::vector<std::string>{"S3", "S3", "S3", "S3"}));
}

TEST_F(ReceptionUploadTest, AReportConfigurationWithoutALinkIsSkippedWithAWarning) {
  models::ZentrailYamlConfig job;
  job.PartialReports.resize(2);
  job.PartialReports[0].ConfigPath = Write("first.json", "1").string();
  job.PartialReports[1].ConfigPath = Write("second.json", "2").string();
  auto answer = CreateJob(job);
  // Only the second report gets its link, so the first is expected to be skipped.
  job.PartialReports[1].ConfigPathURL = answer.ConfigFile[1];
  auto archive = Write("payload.zip", "z");
  ASSERT_FALSE(manager_->UploadJobPayloadAndYaml(support::Context::Background(), answer, archive.string(), job));

  EXPECT_EQ(fake_->Get(PathOf(answer.ConfigFile[1])), "2");
  // Get reports the status through its out-parameter; a 404 shows nothing was stored at the first
  // link.
  int status = 0;
  fake_->Get(PathOf(answer.ConfigFile[0]), &status);
  EXPECT_EQ(status, 404);
  auto warnings = logger_.Messages(Level::Warn);
  // Exactly one warning, and it names the skipped file.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("first.json"), std::string::npos);
}

TEST_F(ReceptionUploadTest, TheProcessedJobFileIsReplacedInOneStepNeverThroughALink) {
  const fs::path outside = root_ / "outside.txt";
  std::ofstream(outside) << "keep me";
  std::error_code linked;
  // Plants a link to an outside file where the processed file will go. The error_code overload
  // lets a platform that refuses links skip the test instead of throwing.
  fs::create_symlink(outside, root_ / ".updatedquorvex.yaml", linked);
  if (linked) GTEST_SKIP() << "no link can be made here: " << linked.message();
  models::ZentrailYamlConfig job;
  job.Version = "0.2";
  auto answer = CreateJob(job);
  ASSERT_FALSE(manager_->UploadYaml(support::Context::Background(), answer.Config, answer.CucumberContext, job));
  // The outside file is untouched, so the write replaced the link itself rather than writing
  // through it.
  EXPECT_EQ(ReadAll(outside), "keep me");
  EXPECT_FALSE(fs::is_symlink(root_ / ".updatedquorvex.yaml"));
  EXPECT_NE(ReadAll(root_ / ".updatedquorvex.yaml").find("version: \"0.2\""), std::string::npos);
  // No temporary file is left beside it.
  int files = 0;
  // The iteration does not recurse; the two expected entries are outside.txt and the processed
  // file.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_)) ++files;
  EXPECT_EQ(files, 2);
}

TEST_F(ReceptionUploadTest, TheCucumberContextGoesOnlyAfterAStaticDiscoveryWithTheHelper) {
  Write("cucumber_context.json", "{\"ctx\":true}");
  struct Case {
    std::string mode;
    std::string command;
    bool uploaded;
  };
  // Only static mode with a fennick command uploads the context. A static mvn command or dynamic
  // mode with fennick does not.
  const Case cases[] = {
      {"static", "fennick --query=x", true}, {"static", "mvn test", false}, {"dynamic", "fennick --query=x", false}};
  for (const auto& c : cases) {
    // The account and reception answer from SetUp are set up again after each Reset.
    ASSERT_TRUE(fake_->Reset());
    ASSERT_TRUE(fake_->AddService(testing::kAccountUK));
    ASSERT_TRUE(fake_->SetReception("{}"));
    models::ZentrailYamlConfig job;
    job.TestDiscovery["mode"] = support::Value(c.mode);
    job.TestDiscovery["command"] = support::Value(c.command);
    auto answer = CreateJob(job);
    ASSERT_FALSE(manager_->UploadYaml(support::Context::Background(), answer.Config, answer.CucumberContext, job));
    int status = 0;
    std::string stored = fake_->Get(PathOf(answer.CucumberContext), &status);
    // Uploaded means the link serves exactly the context file's content with status 200.
    EXPECT_EQ(status == 200 && stored == "{\"ctx\":true}", c.uploaded) << c.mode << " " << c.command;
  }
}

// The copy goes whatever became of its upload: one left in the project would
// travel in the next run's payload.
TEST_F(ReceptionUploadTest, TheMaskedCopyIsRemovedAfterItsUploadAndAfterAFailedOne) {
  // The key value here must not leave in clear text.
  const auto jobFile = Write("quorvex.yaml", "version: \"0.2\"\nkey: s3cr3t-access-key\n");
  // The masked copy is expected at root/mask-<job id>.yaml.
  const fs::path masked = root_ / (std::string("mask-") + kJobID + ".yaml");
  auto answer = CreateJob(models::ZentrailYamlConfig{});
  ASSERT_FALSE(manager_->UploadRawYamlFile(support::Context::Background(), answer.RawYaml, jobFile.string(), kJobID));
  EXPECT_FALSE(fs::exists(masked));
  std::string uploaded = fake_->Get(PathOf(answer.RawYaml));
  // The upload holds the mask and not the key.
  EXPECT_NE(uploaded.find("********"), std::string::npos);
  EXPECT_EQ(uploaded.find("s3cr3t-access-key"), std::string::npos);

  // PutStorage copies the flag when it is made, so this refusal only applies because a new client
  // is asked for on this upload.
  storage_.fail = true;
  auto err = manager_->UploadRawYamlFile(support::Context::Background(), answer.RawYaml, jobFile.string(), kJobID);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error(), "upload refused");
  ASSERT_FALSE(storage_.calls.empty());
  // The last recorded call names the masked copy, showing it was written and offered before the
  // refusal.
  EXPECT_EQ(storage_.calls.back().first, masked.string()) << "the copy was written and offered before it went";
  // The copy is removed even after the failed upload.
  EXPECT_FALSE(fs::exists(masked));
  auto errors = logger_.Messages(Level::Error);
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.back().find("error while uploading configuration file " + jobFile.string()), std::string::npos);
}

TEST_F(ReceptionUploadTest, AMissingAnalysisRecordIsReturnedWithoutALogLineOrARequest) {
  // The record is absent, so the error comes back with no log entry and no storage client call.
  auto err = manager_->UploadAnalyzerResults(support::Context::Background(), ".quorvex/analyze_result.json",
                                             fake_->URL() + "/minio/x/analyze_result.json");
  ASSERT_TRUE(err);
  // Lowercased, so the comparison does not depend on the capitalisation of the system's message.
  EXPECT_NE(support::ToLower(err.Error()).find("analyze_result.json: no such file"), std::string::npos) << err.Error();
  EXPECT_TRUE(logger_.Entries().empty());
  EXPECT_TRUE(storage_.calls.empty());

  // Once the file exists, the same call uploads it to the given link.
  Write(".quorvex/analyze_result.json", "{}");
  ASSERT_FALSE(manager_->UploadAnalyzerResults(support::Context::Background(), ".quorvex/analyze_result.json",
                                               fake_->URL() + "/minio/x/analyze_result.json"));
  EXPECT_EQ(fake_->Get("/minio/x/analyze_result.json"), "{}");
}

TEST(ProcessedJobFile, ASingleRuntimeOrReportTakesTheOlderShape) {
  testing::RecordingLogger logger;
  models::ZentrailYamlConfig job;
  job.Version = "0.2";
  // With one runtime and one report, each is written as a mapping directly under its key. The next
  // line is indented with no "- ".
  job.Runtime.resize(1);
  job.Runtime[0].Language = "java";
  job.PartialReports.resize(1);
  job.PartialReports[0].Type = "json";
  auto text = ProcessedJobFileText(job, logger);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("runtime:\n    "), std::string::npos) << *text;
  EXPECT_EQ(text->find("runtime:\n    - "), std::string::npos) << *text;
  EXPECT_NE(text->find("partialReports:\n    "), std::string::npos) << *text;
  EXPECT_EQ(text->find("partialReports:\n    - "), std::string::npos) << *text;

  // Two entries of each switch both keys to list form, and the runtime switch is logged at debug
  // level.
  job.Runtime.resize(2);
  job.PartialReports.resize(2);
  text = ProcessedJobFileText(job, logger);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("runtime:\n    - "), std::string::npos) << *text;
  EXPECT_NE(text->find("partialReports:\n    - "), std::string::npos) << *text;
  bool counted = false;
  // Every debug line is scanned because other debug lines may come before or after the expected
  // one.
  for (const auto& line : logger.Messages(Level::Debug)) {
    counted =
        counted || line.find("number of entries in runtimes: 2, switching to new yaml format") != std::string::npos;
  }
  EXPECT_TRUE(counted);
}

}  // namespace
}  // namespace quorvex::receptionmanager
