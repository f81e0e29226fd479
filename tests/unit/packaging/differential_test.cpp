#include "packaging/archivemanager/differential.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fake_service_suite.h"
#include "common/port_holder.h"
#include "common/quick_clients.h"
#include "common/recording_logger.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/lumber/lumber.h"
#include "jobfile/models/service_records.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "packaging/archivemanager/archivemanager.h"
#include "packaging/archivemanager/digest.h"
#include "packaging/archivemanager_test_support.h"
#include "packaging/digest_test_support.h"
#include "platform/temp_folder.h"

namespace quorvex::archivemanager {
namespace {

namespace fs = std::filesystem;
using core::DifferentialUploadType;
using testing::BuildTree;
using testing::DigestDocument;
using testing::DigestRow;
using testing::Names;
using testing::ReadZip;
using testing::ZipOf;

constexpr std::string_view kDiffJob = "version: \"0.2\"\n";

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = platform::TempFolder::Make("qvx-diff-");
    ASSERT_TRUE(dir.ok());
    tmp_ = std::make_unique<platform::TempFolder>(std::move(*dir));
    base_ = fs::canonical(tmp_->path());
  }
  std::unique_ptr<platform::TempFolder> tmp_;
  fs::path base_;
};

// ---- the per-entry decision ----

struct DecisionCase {
  const char* name;
  bool entryIsDir;
  std::string content;              // of a file entry
  std::optional<DigestRow> record;  // the digest's record of the entry's path
  bool unchanged;
};

class DecisionTest : public Scratch, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(DecisionTest, DecidesAndWritesOnlyWhatChanged) {
  const DecisionCase& c = GetParam();
  const fs::path project = base_ / "p";
  BuildTree(project, {c.entryIsDir ? "e/" : "e=" + c.content});
  DigestMap digest;
  if (c.record) {
    auto doc = DecodeDigestArchive(ZipOf(base_, {{"d.json", DigestDocument({*c.record})}}), "http://h/d.zip");
    ASSERT_TRUE(doc.ok()) << doc.err().Error();
    digest = *doc;
  }

  WalkEntry entry;
  entry.fullPath = (project / "e").string();
  entry.baseName = "e";
  entry.isDir = c.entryIsDir;
  auto info = platform::Lstat(entry.fullPath);
  ASSERT_TRUE(info.ok());
  entry.info = *info;

  auto out = platform::OutputFile::Create((base_ / "out.zip").string(), 0600);
  ASSERT_TRUE(out.ok());
  std::set<std::string> seen;
  {
    ZipWriter zip(*out, {.threads = 1});
    auto unchanged = AddFileToDifferentialUploadZip(entry, digest, "e", seen, zip, {c.entryIsDir ? "e/" : "e"}, 5);
    ASSERT_TRUE(unchanged.ok()) << unchanged.err().Error();
    EXPECT_EQ(*unchanged, c.unchanged);
    ASSERT_FALSE(zip.Close());
  }
  const auto entries = ReadZip((base_ / "out.zip").string());
  ASSERT_EQ(entries.size(), c.unchanged ? 0u : 1u);
  EXPECT_EQ(seen, std::set<std::string>{"e"});
  if (!c.unchanged && !c.entryIsDir) {
    EXPECT_EQ(entries[0].data, c.content);
    EXPECT_EQ(entries[0].method, 8);  // Deflate
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, DecisionTest,
    ::testing::Values(DecisionCase{"SameFile", false, "hello", DigestRow{"e", false, "hello"}, true},
                      DecisionCase{"OtherContent", false, "hello", DigestRow{"e", false, "hellO"}, false},
                      DecisionCase{"SameHashOtherSize", false, "hello", DigestRow{"e", false, "hello", "", 6}, false},
                      DecisionCase{"NoRecord", false, "hello", std::nullopt, false},
                      DecisionCase{"FileListedAsFolder", false, "hello", DigestRow{"e", true}, false},
                      DecisionCase{"EmptyFile", false, "", DigestRow{"e", false, ""}, true},
                      DecisionCase{"FolderListedAsFolder", true, "", DigestRow{"e", true}, true},
                      DecisionCase{"FolderListedAsFile", true, "", DigestRow{"e", false, ""}, false},
                      DecisionCase{"NewFolder", true, "", std::nullopt, false}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(Scratch, HashIsXxh64SeedZeroOverTheWholeFile) {
  // Larger than one read, so the hash is streamed over several.
  std::string big(700 * 1024 + 3, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 1000);
  std::ofstream(base_ / "big", std::ios::binary) << big;
  std::ofstream(base_ / "empty", std::ios::binary);
  auto hash = GetDigest((base_ / "big").string());
  ASSERT_TRUE(hash.ok());
  EXPECT_EQ(*hash, testing::Xxh64(big));
  EXPECT_EQ(*GetDigest((base_ / "empty").string()), 0xEF46DB3751D8E999u);
  EXPECT_FALSE(GetDigest((base_ / "missing").string()).ok());
}

// ---- the change share ----

TEST(ChangeShare, AboveSeventyFivePercentIsExceededAndNothingConsideredCountsAsAllChanged) {
  struct Case {
    int64_t considered, unchanged;
    bool exceeded;
  };
  for (const Case& c : {Case{4, 1, false}, Case{7, 1, true}, Case{100, 25, false}, Case{100, 24, true},
                        Case{3, 3, false}, Case{1, 0, true}, Case{0, 0, true}}) {
    DifferentialWalk walk;
    walk.considered = c.considered;
    walk.unchanged = c.unchanged;
    EXPECT_EQ(walk.ChangeShareExceeded(), c.exceeded) << c.considered << "/" << c.unchanged;
  }
}

// ---- the deletion list ----

TEST(DeletionList, NamesTheTopMostVanishedFolderOrTheFileItself) {
  struct Case {
    const char* name;
    std::vector<std::string> digest;
    std::set<std::string> seen;
    std::vector<std::string> deleted;
  };
  const Case cases[] = {
      {"WholeFolderGone", {"old", "old/a.txt", "old/b.txt", "keep.txt"}, {"keep.txt"}, {"old"}},
      {"FolderOnlyInFilePaths", {"old/a.txt", "old/b.txt"}, {"keep.txt"}, {"old"}},
      {"FileInKeptFolder", {"src", "src/gone.txt", "src/main.c"}, {"src", "src/main.c"}, {"src/gone.txt"}},
      {"KeptFolderKnownOnlyFromItsFiles", {"src/gone.txt"}, {"src/new.c"}, {"src/gone.txt"}},
      {"DeepFolderUnderKeptOne", {"a/b/c/d.txt", "a/x.txt"}, {"a/x.txt"}, {"a/b"}},
      {"TopLevelFile", {"gone.txt", "kept.txt"}, {"kept.txt"}, {"gone.txt"}},
      {"NothingGone", {"a", "a/b.txt"}, {"a", "a/b.txt"}, {}},
      {"EmptyDigest", {}, {"a"}, {}},
      {"CaseMatters", {"Readme.md"}, {"README.md"}, {"Readme.md"}},
  };
  for (const auto& c : cases) {
    DigestMap digest;
    for (const auto& path : c.digest) digest[path] = Digest{.FilePath = path};
    EXPECT_EQ(FilesToDelete(digest, c.seen), c.deleted) << c.name;
  }
}

TEST(DeletionList, ParentsAndDeletionPathOfOnePath) {
  EXPECT_EQ(AllFilesPathWithParents({"a/b/c.txt", "d"}), (std::set<std::string>{"a", "a/b", "a/b/c.txt", "d"}));
  EXPECT_EQ(FindPathToDelete("a/b/c.txt", {"a"}), "a/b");
  EXPECT_EQ(FindPathToDelete("a/b/c.txt", {"a", "a/b"}), "a/b/c.txt");
  EXPECT_EQ(FindPathToDelete("c.txt", {}), "c.txt");
}

TEST(Record, CompactJsonForEachKind) {
  EXPECT_EQ(CreateMetadataFile({}, DifferentialUploadType::Differential), R"({"files":null,"fullUpload":false})");
  EXPECT_EQ(CreateMetadataFile({"old", "a \"b\""}, DifferentialUploadType::Differential),
            R"({"files":["old","a \"b\""],"fullUpload":false})");
  EXPECT_EQ(CreateMetadataFile({"ignored"}, DifferentialUploadType::ForcedFull), R"({"files":[],"fullUpload":true})");
}

// ---- reading the digest ----

TEST_F(Scratch, DigestAboveTwoToTheFiftyThirdIsReadExactly) {
  const std::string doc = R"({"data":[{"Digest":18446744073709551557,"Size":5,"filePath":"a","isDir":false},)"
                          R"({"Digest":9007199254740993,"Size":1,"filePath":"b","isDir":false},)"
                          R"({"Digest":1,"Size":1,"filePath":"b","isDir":false}],"basePath":"x"})";
  auto digest = DecodeDigestArchive(ZipOf(base_, {{"any-name.json", doc}, {"second", "not json"}}), "l");
  ASSERT_TRUE(digest.ok()) << digest.err().Error();
  ASSERT_EQ(digest->size(), 2u);
  EXPECT_EQ(digest->at("a").Digest, 18446744073709551557u);
  EXPECT_EQ(digest->at("a").Size, 5);
  EXPECT_EQ(digest->at("b").Digest, 1u);  // the later record of a path wins
}

TEST_F(Scratch, UnreadableDigestArchivesFail) {
  const std::string link = "https://store/d.zip?sig=SECRET";
  struct Case {
    const char* name;
    std::string body;
    std::string text;  // part of the error's text
  };
  const Case cases[] = {
      {"Empty body", "", "empty zip file: https://store/d.zip"},
      {"No entries", std::string("PK\x05\x06", 4) + std::string(18, '\0'), "empty zip file: https://store/d.zip"},
      {"Not a zip", "<html>denied</html>", "zip: "},
      {"Not JSON", ZipOf(base_, {{"d", "{"}}), ""},
      {"Wrong kind", ZipOf(base_, {{"d", R"({"data":[{"Digest":-1}]})"}}), "json: cannot unmarshal"},
  };
  for (const auto& c : cases) {
    auto digest = DecodeDigestArchive(c.body, link);
    ASSERT_FALSE(digest.ok()) << c.name;
    EXPECT_NE(digest.err().Error().find(c.text), std::string::npos) << c.name << ": " << digest.err().Error();
    EXPECT_EQ(digest.err().Error().find("SECRET"), std::string::npos) << c.name;
  }
}

// ---- the download and whole archives, against the fake service ----

class DifferentialArchiveTest : public testing::FakeServiceSuite<Scratch> {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    ASSERT_TRUE(fake_->Reset());
    project_ = base_ / "project";
    fs::create_directories(project_);
    cfg_.TargetDirectory = project_.string();
  }

  // Serves the digest archive on /digest/d.zip.
  void ServeDigest(const std::string& archive) {
    ASSERT_TRUE(fake_->AddRules(R"({"method":"GET","path":"/digest/d.zip","responses":[{"body_b64":")" +
                                testing::Base64(archive) + R"("}]})"));
  }
  void ServeDigestOf(const std::vector<DigestRow>& rows) { ServeDigest(ZipOf(base_, {{"d", DigestDocument(rows)}})); }

  models::ProjectDetails Project() const {
    models::ProjectDetails project;
    project.BasePath = "base";
    project.DigestPath = "digest";
    project.DigestSASURL = fake_->URL() + "/digest/d.zip?sv=2020&sig=SECRETSIG";
    return project;
  }

  core::ArchiveResult Run(DifferentialUploadType kind, const models::ProjectDetails& project) {
    ArchiveManager manager({.cfg = cfg_, .logger = logger_, .clients = clients_, .options = {.zip = {.threads = 2}}});
    return manager.Archive(support::Context::Background(), "quorvex-code-job1", kDiffJob, job_, {}, project, kind);
  }

  // No log line or error names the link's signature.
  void ExpectNoSignatureLogged() {
    for (const auto& entry : logger_.Entries()) {
      EXPECT_EQ(entry.message.find("SECRETSIG"), std::string::npos) << entry.message;
      EXPECT_EQ(entry.message.find("sv=2020"), std::string::npos) << entry.message;
    }
  }

  fs::path project_;
  config::Config cfg_;
  models::ZentrailYamlConfig job_;
  testing::RecordingLogger logger_;
  testing::QuickClients clients_;
};

TEST_F(DifferentialArchiveTest, SecondUploadHoldsOnlyChangesThenTheRecordThenTheJobFile) {
  // The previous upload.
  ServeDigestOf({{"gone", true},
                 {"gone/x.txt", false, "x"},
                 {"gone/deep", true},
                 {"gone/deep/y.txt", false, "y"},
                 {"src", true},
                 {"src/keep.c", false, "keep"},
                 {"src/edit.c", false, "old"},
                 {"src/removed.c", false, "r"},
                 {"top.txt", false, "top"},
                 {".quorvex.yaml", false, "version: 0.1"},
                 {"quorvex__metadata__.json", false, "{}"}});
  BuildTree(project_, {"src/keep.c=keep", "src/edit.c=new", "src/added.c=add", "top.txt=top", "fresh/"});

  auto result = Run(DifferentialUploadType::Differential, Project());
  ASSERT_FALSE(result.err) << result.err.Error();
  auto entries = ReadZip(result.archive.path());
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"fresh/", "src/added.c", "src/edit.c", "quorvex__metadata__.json",
                                                      ".quorvex.yaml"}));
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[2].data, "new");
  EXPECT_EQ(entries[3].data, R"({"files":["gone","src/removed.c"],"fullUpload":false})");
  EXPECT_EQ(entries[4].data, kDiffJob);

  auto gets = fake_->Requests("GET", "/digest/d.zip");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_FALSE(gets[0].HasHeader("Authorization"));
  EXPECT_EQ(gets[0].rawQuery, "sv=2020&sig=SECRETSIG");
  ExpectNoSignatureLogged();
}

TEST_F(DifferentialArchiveTest, NamesTheArchiveHoldsUnderOtherNamesAreNeverDeleted) {
  // A filtered data copy travels under the data file's name; the data file
  // itself is left out of the walk.
  cfg_.DataJsonIdentifier = "tag";
  job_.DataJSONPath = {"data.json"};
  ServeDigestOf({{"data.json", false, "[1,2]"}, {"same.txt", false, "s"}, {"old.txt", false, "o"}});
  BuildTree(project_, {"data.json=[1,2,3]", "data_temp.json=[1]", "same.txt=s"});

  auto result = Run(DifferentialUploadType::Differential, Project());
  ASSERT_FALSE(result.err) << result.err.Error();
  auto entries = ReadZip(result.archive.path());
  ASSERT_EQ(Names(entries), (std::vector<std::string>{"data.json", "quorvex__metadata__.json", ".quorvex.yaml"}));
  EXPECT_EQ(entries[0].data, "[1]");
  EXPECT_EQ(entries[1].data, R"({"files":["old.txt"],"fullUpload":false})");
}

TEST_F(DifferentialArchiveTest, TooMuchChangedAbandonsTheDifferentialArchive) {
  ServeDigestOf({{"a", false, "a"}});
  BuildTree(project_, {"a=a", "b=b", "c=c", "d=d"});  // 3 of 4 changed: 75 stands
  auto stands = Run(DifferentialUploadType::Differential, Project());
  ASSERT_FALSE(stands.err) << stands.err.Error();
  EXPECT_EQ(Names(ReadZip(stands.archive.path())),
            (std::vector<std::string>{"b", "c", "d", "quorvex__metadata__.json", ".quorvex.yaml"}));

  BuildTree(project_, {"e=e"});  // 4 of 5 changed: 80
  auto abandoned = Run(DifferentialUploadType::Differential, Project());
  EXPECT_EQ(fs::path(abandoned.archive.path()).lexically_normal(),
            (project_ / "quorvex-code-job1.zip").lexically_normal());
  EXPECT_TRUE(support::Is(abandoned.err, errs::ErrDiffLimitExceeded));
}

TEST_F(DifferentialArchiveTest, AnUnusableDigestMakesEveryEntryChanged) {
  struct Case {
    const char* name;
    std::function<void()> serve;
    bool withLink;
  };
  const Case cases[] = {
      {"empty archive", [&] { ServeDigest(""); }, true},
      {"not a zip", [&] { ServeDigest("<Error>AuthenticationFailed</Error>"); }, true},
      {"refused",
       [&] { ASSERT_TRUE(fake_->AddRules(R"({"method":"GET","path":"/digest/d.zip","responses":[{"status":403}]})")); },
       true},
      // The body of an answer that is not 2xx is never the digest, whatever
      // it holds.
      {"a digest in a refusal",
       [&] {
         ASSERT_TRUE(
             fake_->AddRules(R"({"method":"GET","path":"/digest/d.zip","responses":[{"status":404,"body_b64":")" +
                             testing::Base64(ZipOf(base_, {{"d", DigestDocument({{"a", false, "a"}})}})) + R"("}]})"));
       },
       true},
      {"no link", [] {}, false},
  };
  BuildTree(project_, {"a=a"});
  for (const auto& c : cases) {
    ASSERT_TRUE(fake_->Reset());
    logger_.Clear();
    c.serve();
    models::ProjectDetails project = Project();
    if (!c.withLink) project.DigestPath.clear();
    auto result = Run(DifferentialUploadType::Differential, project);
    EXPECT_TRUE(support::Is(result.err, errs::ErrDiffLimitExceeded)) << c.name;
    EXPECT_EQ(fake_->Requests("GET", "/digest/d.zip").size(), c.withLink ? 1u : 0u) << c.name;
    if (c.withLink) {
      auto debug = logger_.Messages(lumber::Level::Debug);
      EXPECT_TRUE(std::any_of(debug.begin(), debug.end(), [](const std::string& m) {
        return m.starts_with("unable to download saas digest: ");
      })) << c.name;
    }
    ExpectNoSignatureLogged();
  }
}

TEST_F(DifferentialArchiveTest, OtherKindsNeverDownloadTheDigest) {
  ServeDigestOf({{"a", false, "a"}});
  BuildTree(project_, {"a=a"});
  for (auto kind : {DifferentialUploadType::Ordinary, DifferentialUploadType::ForcedFull}) {
    auto result = Run(kind, Project());
    ASSERT_FALSE(result.err) << result.err.Error();
    EXPECT_EQ(ReadZip(result.archive.path()).front().name, "a");
  }
  EXPECT_TRUE(fake_->Requests("GET", "/digest/d.zip").empty());
}

TEST_F(DifferentialArchiveTest, AFailedDownloadNamesTheLinkWithoutItsQuery) {
  // A port of the test's own that nothing listens on.
  testing::PortHolder dead(/*listen=*/false);
  ASSERT_NE(dead.port(), 0);
  const std::string closed = dead.URL();
  const std::string link = closed + "/digest/d.zip?sv=2020&sig=SECRETSIG";
  auto digest = DownloadAndUnzipDigest(support::Context::Background(), link, DifferentialUploadType::Differential,
                                       clients_, std::chrono::seconds(5));
  ASSERT_FALSE(digest.ok());
  const std::string text = digest.err().Error();
  EXPECT_NE(text.find(closed + "/digest/d.zip"), std::string::npos) << text;
  EXPECT_EQ(text.find("SECRETSIG"), std::string::npos) << text;
  EXPECT_EQ(text.find("sv=2020"), std::string::npos) << text;
}

}  // namespace
}  // namespace quorvex::archivemanager
