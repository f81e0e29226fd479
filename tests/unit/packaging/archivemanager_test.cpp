/*
 * Tests of the archive manager, each built on a temporary folder whose subfolder "project" is the
 * target directory. A test lays out files with BuildTree, adjusts the config, job model or
 * options, calls Archive through Run, and reads the zip back with ReadZip to compare entry names
 * in order, contents, modes, compression methods and logged warnings or errors. The parameterised
 * tree cases share one check: the listed entries in walk order, then the processed job file as the
 * last entry. Later tests cover upload globs run from another working directory, links, zip64
 * size, replacement and refusal of the archive file, and the manager's delete, purge and
 * tree-printing helpers.
 */
#include "packaging/archivemanager/archivemanager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/current_directory.h"
#include "common/quick_clients.h"
#include "common/recording_logger.h"
#include "common/scoped_env.h"
#include "foundation/config/config.h"
#include "foundation/errs/errs.h"
#include "foundation/lumber/lumber.h"
#include "jobfile/models/service_records.h"
#include "jobfile/models/zentrail_yaml_config.h"
#include "packaging/archivemanager_test_support.h"
#include "platform/staged_files.h"
#include "platform/temp_folder.h"

namespace quorvex::archivemanager {
namespace {

namespace fs = std::filesystem;
using core::DifferentialUploadType;
using testing::BuildTree;
using testing::Names;
using testing::ReadZip;

// The processed job text handed to every Archive call; tests expect it back as the data of the
// final ".quorvex.yaml" entry.
constexpr std::string_view kJob = "version: \"0.2\"\nkey: secret\n";

// Each test gets its own temporary folder; base_ is its root and project_ its "project" subfolder,
// so files such as outside.txt or victim.txt can sit outside the target directory.
class ArchiveTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE inside SetUp ends the setup on failure; canonical resolves any links in the
  // temporary path, so paths built from base_ contain no link.
  void SetUp() override {
    auto dir = platform::TempFolder::Make("qvx-archive-");
    ASSERT_TRUE(dir.ok());
    tmp_ = std::make_unique<platform::TempFolder>(std::move(*dir));
    base_ = fs::canonical(tmp_->path());
    project_ = base_ / "project";
    fs::create_directories(project_);
    cfg_.TargetDirectory = project_.string();
  }

  // A new manager is built on each call, so changes a test makes to cfg_, job_ or options_ after
  // SetUp take effect. The archive name "quorvex-code-job1" gives the file quorvex-code-job1.zip
  // inside the target directory.
  core::ArchiveResult Run(DifferentialUploadType kind = DifferentialUploadType::Ordinary,
                          const std::vector<std::string>& globs = {}) {
    ArchiveManager manager({.cfg = cfg_, .logger = logger_, .clients = clients_, .options = options_});
    return manager.Archive(support::Context::Background(), "quorvex-code-job1", kJob, job_, globs, {}, kind);
  }

  // All warnings recorded since the logger was last cleared, in the order they were logged.
  std::vector<std::string> Warnings() { return logger_.Messages(lumber::Level::Warn); }

  std::unique_ptr<platform::TempFolder> tmp_;
  fs::path base_;
  fs::path project_;
  config::Config cfg_;
  models::ZentrailYamlConfig job_;
  testing::RecordingLogger logger_;
  testing::QuickClients clients_;
  // Three writer threads unless a test overrides zip.threads before Run.
  ArchiveOptions options_{.zip = {.threads = 3}};
};

// One tree case: the layout given to BuildTree, the archive entry names expected in order, and an
// optional hook. Expected folder entries end in '/'.
struct TreeCase {
  const char* name;
  std::vector<std::string> tree;
  // The hook runs after the tree exists and before Run, and receives the project path so it can
  // set absolute paths in the config.
  std::vector<std::string> entries;  // before the processed job file, which always ends the archive
  std::function<void(config::Config&, models::ZentrailYamlConfig&, const fs::path& project)> adjust = {};
};

// gtest prints only the case name when it shows a parameter in a failure message.
void PrintTo(const TreeCase& c, std::ostream* os) {
  *os << c.name;
}

class ArchiveTreeTest : public ArchiveTest, public ::testing::WithParamInterface<TreeCase> {};

// One check serves every case: no error, the archive at the target directory's root, the exact
// entry list, the job text last, and '/' as the only separator.
TEST_P(ArchiveTreeTest, StoresExactlyTheseEntriesInWalkOrder) {
  const TreeCase& c = GetParam();
  BuildTree(project_, c.tree);
  if (c.adjust) c.adjust(cfg_, job_, project_);
  auto result = Run();
  ASSERT_FALSE(result.err) << result.err.Error();
  EXPECT_EQ(result.archive.path(), (project_ / "quorvex-code-job1.zip").string());

  auto entries = ReadZip(result.archive.path());
  std::vector<std::string> expected = c.entries;
  // Appended here so no case has to list it.
  expected.push_back(".quorvex.yaml");
  EXPECT_EQ(Names(entries), expected);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().data, kJob);
  // A backslash in any name would mean a platform separator leaked into the archive.
  for (const auto& e : entries) EXPECT_EQ(e.name.find('\\'), std::string::npos) << e.name;
}

// The name generator uses each case's name as the test name, so names must stay unique
// identifiers. In the walk-order case, "B.txt" comes first because 'B' (0x42) sorts before 'a'
// (0x61), "a/b/" comes before "a/z", and "b.txt" comes last. So byte order applies within each
// folder, and each folder is followed by its contents before its next sibling.
INSTANTIATE_TEST_SUITE_P(
    Trees, ArchiveTreeTest,
    ::testing::Values(
        TreeCase{"EmptyTree", {}, {}},
        TreeCase{"WalkOrderIsByteOrderDepthFirst",
                 {"b.txt", "B.txt", "a/z", "a/b/c", "a/b/d/"},
                 {"B.txt", "a/", "a/b/", "a/b/c", "a/b/d/", "a/z", "b.txt"}},
        TreeCase{"ClientFilesBuildFoldersAndVersionControl",
                 {".quorvex.yaml",
                  ".updatedquorvex.yaml",
                  ".zentrail-bellwick/x",
                  ".quorvex/bin",
                  ".git/HEAD",
                  "artifacts/a",
                  "artifacts-old/a",
                  "logs/a",
                  "test-output/a",
                  "sub/logs/a",
                  "sub/test-output",
                  "other/logs",
                  "quorvex-cli.log",
                  "quorvex-analyze.log",
                  "QZ",
                  "QZ.exe",
                  "quorvex",
                  "quorvex.exe",
                  "quorvex.exe.old",
                  "bellwick",
                  "bellwick.exe",
                  ".bellwick.exe.old",
                  "fennick.exe",
                  "fennick/tool.sh",
                  "quorvex-code-123.zip",
                  "quorvex-code-123.zip.bak",
                  "other.zip",
                  "keep.txt",
                  "deep/.quorvex.yaml",
                  "deep/quorvex"},
                 {"deep/", "fennick/tool.sh", "keep.txt", "other/", "other/logs", "other.zip",
                  "quorvex-code-123.zip.bak", "sub/", "sub/logs/", "sub/logs/a", "sub/test-output"}},
        // The client writes its logs and artifacts at the project's root
        // only: a folder of those names deeper down is the project's own,
        // while test results stay out wherever they lie.
        TreeCase{"ClientOutputFoldersOnlyAtTheRoot",
                 {"logs/stage.log", "artifacts/a.png", "artifacts-old/b.png", "src/com/acme/logs/Audit.java",
                  "src/com/acme/artifacts/Store.java", "src/com/acme/artifacts-old/Old.java",
                  "src/com/acme/test-output/r.xml", "logs.txt"},
                 {"logs.txt", "src/", "src/com/", "src/com/acme/", "src/com/acme/artifacts/",
                  "src/com/acme/artifacts/Store.java", "src/com/acme/artifacts-old/",
                  "src/com/acme/artifacts-old/Old.java", "src/com/acme/logs/", "src/com/acme/logs/Audit.java"}},
        // Masked job-file copies that a killed run left, wherever they lie;
        // names that only look alike are the project's own.
        TreeCase{"MaskedCopiesOfEarlierRuns",
                 {"mask-6f1c2a4e-5b7d-4e1a-9c3f-2d8e0b4a6c10.yaml", "ci/mask-0d9f3c2e-1a4b-4c5d-8e6f-7a8b9c0d1e2f.yaml",
                  "mask-6f1c2a4e-5b7d-4e1a-9c3f-2d8e0b4a6c10.yml", "mask-notes.yaml",
                  "unmask-6f1c2a4e-5b7d-4e1a-9c3f-2d8e0b4a6c10.yaml"},
                 {"ci/", "mask-6f1c2a4e-5b7d-4e1a-9c3f-2d8e0b4a6c10.yml", "mask-notes.yaml",
                  "unmask-6f1c2a4e-5b7d-4e1a-9c3f-2d8e0b4a6c10.yaml"}},
        TreeCase{"JobFileNamedOnTheCommandLine",
                 {"ci/job.yaml", "ci/other.yaml"},
                 {"ci/", "ci/other.yaml"},
                 [](config::Config& cfg, models::ZentrailYamlConfig&, const fs::path& p) {
                   cfg.YamlConfigFile = (p / "ci/job.yaml").string();
                 }},
        TreeCase{"JobSecretFileIsNeverStored",
                 {"env/job.secrets", "env/alias->job.secrets", "env/plain.env"},
                 {"env/", "env/plain.env"},
                 [](config::Config& cfg, models::ZentrailYamlConfig&, const fs::path& p) {
                   // The secrets file named in the config is absent from the entries, and so is
                   // the alias link that points to it.
                   cfg.SecretsFile = (p / "env/job.secrets").string();
                 }},
        TreeCase{"TempJobFileGoesToTheRoot", {"a/.quorvex-temp.yaml=temp"}, {"a/", ".quorvex.yaml"}},
        TreeCase{"FilteredDataCopyTakesTheDataFileName",
                 {"data/users.json=all", "data/users_temp.json=filtered", "data/footemp.json", "other_temp.json"},
                 {"data/", "data/footemp.json", "data/users.json", "other_temp.json"},
                 [](config::Config& cfg, models::ZentrailYamlConfig& job, const fs::path&) {
                   // With an identifier set, the content of users_temp.json is stored under the
                   // name users.json. The names footemp.json and other_temp.json are not the data
                   // file's copy, so they stay as they are.
                   cfg.DataJsonIdentifier = "region=eu";
                   // The data path is relative and resolved against the target directory, so the
                   // case holds wherever the tests run.
                   job.DataJSONPath = {"data/users.json"};
                 }},
        TreeCase{"DataFileKeptWithoutTheFilter",
                 {"data/users.json", "data/users_temp.json"},
                 {"data/", "data/users.json", "data/users_temp.json"},
                 [](config::Config&, models::ZentrailYamlConfig& job, const fs::path&) {
                   // Without an identifier, no filtering happens and the _temp file is an ordinary
                   // project file.
                   job.DataJSONPath = {"data/users.json"};
                 }},
        TreeCase{"QuorvexIgnoreOfInvalidLinesStillWins",
                 {".quorvexignore=[\n", ".gitignore=*.txt\n", "a.txt"},
                 {".gitignore", ".quorvexignore", "a.txt"}},
        TreeCase{"IgnoreFileThatIsAFolderIsPassedOver",
                 {".quorvexignore/x", ".gitignore=*.txt\n", "a.txt", "b.md"},
                 {".gitignore", ".quorvexignore/", ".quorvexignore/x", "b.md"}},
        TreeCase{"FirstIgnoreFileOnly",
                 {".zentrailignore=*.md\n", ".gitignore=*.txt\n", "a.txt", "b.md"},
                 {".gitignore", ".zentrailignore", "a.txt"}},
        TreeCase{"IgnoreFilesInSubfoldersHaveNoEffect",
                 {"sub/.gitignore=*\n", "sub/x.txt"},
                 {"sub/", "sub/.gitignore", "sub/x.txt"}},
        TreeCase{"GitignoreSemantics",
                 {".gitignore=build/\n!build/keep.txt\n/anch\n**/deep\n*.log\n!important.log\nsrc/**/gen\n",
                  "build/keep.txt", "sub/build=file", "anch/f", "sub/anch/f", "x/deep/z", "a.log", "important.log",
                  "src/gen/a", "src/m/gen/b", "src/ok"},
                 {".gitignore", "important.log", "src/", "src/m/", "src/ok", "sub/", "sub/anch/", "sub/anch/f",
                  "sub/build", "x/"}},
        TreeCase{"SymbolicLinks",
                 {"real.txt=content", "in.txt->real.txt", "up->../outside.txt", "abs->/etc/hostname", "dirlink->sub",
                  "sub/f", "dangling->nowhere"},
                 {"in.txt", "real.txt", "sub/", "sub/f"}}),
    [](const ::testing::TestParamInfo<TreeCase>& paramInfo) { return std::string(paramInfo.param.name); });

// The link inside the root stores the target's bytes under its own name. Each of the other three
// links is left out with one warning. The warnings come in walk order: "dangling", then "dirlink",
// then "up".
TEST_F(ArchiveTest, LinkInsideTheRootStoresTheTargetsContentAndOthersWarn) {
  BuildTree(base_, {"outside.txt=secret"});
  BuildTree(project_, {"real.txt=content", "in.txt->real.txt", "up->../outside.txt", "dirlink->sub", "sub/f",
                       "dangling->nowhere"});
  auto result = Run();
  ASSERT_FALSE(result.err) << result.err.Error();
  auto entries = ReadZip(result.archive.path());
  ASSERT_EQ(Names(entries), (std::vector<std::string>{"in.txt", "real.txt", "sub/", "sub/f", ".quorvex.yaml"}));
  EXPECT_EQ(entries[0].data, "content");
  const auto warnings = Warnings();
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_NE(warnings[0].find("dangling"), std::string::npos);
  EXPECT_NE(warnings[1].find("dirlink"), std::string::npos);
  EXPECT_NE(warnings[2].find("up: the symbolic link leads outside"), std::string::npos);
}

// The filtered copy's bytes go into the archive under the data file's name. The copy is then
// deleted and the original is left untouched.
TEST_F(ArchiveTest, FilteredDataCopyReplacesTheDataFileAndIsRemoved) {
  BuildTree(project_, {"data/users.json=all", "data/users_temp.json=filtered"});
  cfg_.DataJsonIdentifier = "region=eu";
  job_.DataJSONPath = {"data/users.json"};
  // Data-file paths resolve against the target directory, wherever the
  // client runs from.
  testing::CurrentDirectory cwd(base_);
  auto result = Run();
  ASSERT_FALSE(result.err) << result.err.Error();
  auto entries = ReadZip(result.archive.path());
  ASSERT_EQ(Names(entries), (std::vector<std::string>{"data/", "data/users.json", ".quorvex.yaml"}));
  EXPECT_EQ(entries[1].data, "filtered");
  EXPECT_FALSE(fs::exists(project_ / "data/users_temp.json"));
  EXPECT_TRUE(fs::exists(project_ / "data/users.json"));
}

// Deleting a missing temporary copy is logged as one error with the removal code, and the archive
// is still returned without an error.
TEST_F(ArchiveTest, MissingFilteredCopyIsLoggedAndTheArchiveStands) {
  BuildTree(project_, {"data/users.json=all"});
  cfg_.DataJsonIdentifier = "region=eu";
  job_.DataJSONPath = {"data/users.json"};
  auto result = Run();
  ASSERT_FALSE(result.err) << result.err.Error();
  auto errors = logger_.Messages(lumber::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("ERR::OS::RMV"), std::string::npos);
  EXPECT_NE(errors[0].find("Unable to delete temp file"), std::string::npos);
}

// The globs are matched from the working directory base_, while the ignore file comes from the
// target directory src. So "b/" drops src/b, and docs/ and top.js fall outside the glob. The
// archive is still written in the target directory.
TEST_F(ArchiveTest, UploadGlobsWalkTheWorkingDirectoryWithTheTargetsIgnoreFile) {
  // Working directory W holds the target directory W/src with the ignore file.
  BuildTree(base_, {"src/.gitignore=b/\n", "src/a.js", "src/b/c.js", "docs/x.md", "top.js"});
  cfg_.TargetDirectory = (base_ / "src").string();
  testing::CurrentDirectory cwd(base_);
  auto result = Run(DifferentialUploadType::Ordinary, {"src/**"});
  ASSERT_FALSE(result.err) << result.err.Error();
  EXPECT_EQ(result.archive.path(), (base_ / "src/quorvex-code-job1.zip").string());
  EXPECT_EQ(Names(ReadZip(result.archive.path())),
            (std::vector<std::string>{"src/", "src/.gitignore", "src/a.js", ".quorvex.yaml"}));
}

// With upload globs the walk starts at the working directory: the client's
// folders are still found at the target directory, and only there.
TEST_F(ArchiveTest, UploadGlobsLeaveOutTheClientFoldersOfTheTargetDirectoryOnly) {
  // Only src/logs and src/artifacts are the client's folders. The logs folder at the working
  // directory's root and src/pkg/logs are both stored.
  BuildTree(base_, {"src/logs/s.log", "src/artifacts/a.png", "src/pkg/logs/A.java", "logs/B.java"});
  cfg_.TargetDirectory = (base_ / "src").string();
  testing::CurrentDirectory cwd(base_);
  auto result = Run(DifferentialUploadType::Ordinary, {"src/**", "logs/**"});
  ASSERT_FALSE(result.err) << result.err.Error();
  EXPECT_EQ(Names(ReadZip(result.archive.path())),
            (std::vector<std::string>{"logs/", "logs/B.java", "src/", "src/pkg/", "src/pkg/logs/",
                                      "src/pkg/logs/A.java", ".quorvex.yaml"}));
}

// Named through a link, the target directory is still the folder whose
// client folders stay out, though the walk from the working directory
// reaches it by its own name.
TEST_F(ArchiveTest, TheTargetDirectoryIsFoundThroughALink) {
  // src/logs is still left out although the target directory is named only as alias. The entries
  // carry the real name src/.
  BuildTree(base_, {"src/logs/s.log", "src/pkg/logs/A.java"});
  fs::create_directory_symlink(base_ / "src", base_ / "alias");
  cfg_.TargetDirectory = (base_ / "alias").string();
  testing::CurrentDirectory cwd(base_);
  auto result = Run(DifferentialUploadType::Ordinary, {"src/**"});
  ASSERT_FALSE(result.err) << result.err.Error();
  EXPECT_EQ(Names(ReadZip(result.archive.path())),
            (std::vector<std::string>{"src/", "src/pkg/", "src/pkg/logs/", "src/pkg/logs/A.java", ".quorvex.yaml"}));
}

TEST_F(ArchiveTest, EntriesBelowAnIgnoredFolderStayOutEvenWhenTheGlobSkipsTheFolder) {
  BuildTree(project_, {".gitignore=node_modules/\n", "node_modules/x.js", "lib/b.js", "a.js"});
  testing::CurrentDirectory cwd(project_);
  auto result = Run(DifferentialUploadType::Ordinary, {"**/*.js"});
  ASSERT_FALSE(result.err) << result.err.Error();
  EXPECT_EQ(Names(ReadZip(result.archive.path())), (std::vector<std::string>{"a.js", "lib/b.js", ".quorvex.yaml"}));
}

// The same archive is checked by external readers (unzip and a Python zipfile script) and by
// ReadZip.
TEST_F(ArchiveTest, StandardReadersAcceptTheArchiveWithModesMethodsAndContent) {
  BuildTree(project_, {"run.sh=#!/bin/sh\n", "doc.txt", "empty=", "img/logo.png=PNGDATA", "ünïcode/名前.txt=u"});
  fs::permissions(project_ / "run.sh", fs::perms(0755));
  fs::permissions(project_ / "doc.txt", fs::perms(0640));
  fs::permissions(project_ / "img", fs::perms(0750));
  auto result = Run();
  ASSERT_FALSE(result.err) << result.err.Error();

  testing::ExpectUnzipAccepts(result.archive.path());
  // 8 is the number of entries in the archive, the job file included.
  EXPECT_EQ(testing::PythonZipCheck(result.archive.path()), "8 ok");
  auto entries = ReadZip(result.archive.path());
  ASSERT_EQ(Names(entries), (std::vector<std::string>{"doc.txt", "empty", "img/", "img/logo.png", "run.sh", "ünïcode/",
                                                      "ünïcode/名前.txt", ".quorvex.yaml"}));
  // Stored modes follow the permissions that were set: 0640 for doc.txt, 0750 for img/ and 0755
  // for run.sh.
  EXPECT_EQ(entries[0].mode, 0640u);
  EXPECT_EQ(entries[1].data, "");
  EXPECT_EQ(entries[2].mode, 0750u);
  EXPECT_EQ(entries[2].method, 0);  // folders are stored
  EXPECT_EQ(entries[3].method, 8);  // every file is deflated
  EXPECT_EQ(entries[3].data, "PNGDATA");
  EXPECT_EQ(entries[4].mode, 0755u);
  EXPECT_TRUE(entries[4].hasUnixMode);
  EXPECT_EQ(entries[7].method, 8);
  // The job file is written from memory, so the entry carries no Unix mode.
  EXPECT_FALSE(entries[7].hasUnixMode);  // the job file has no mode or time of its own
}

TEST_F(ArchiveTest, ModificationTimeTravelsWithTheEntry) {
  BuildTree(project_, {"old.txt"});
  // A time about 400 days back, so a date that fell back to "now" could not pass.
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(project_ / "old.txt", when);
  auto result = Run();
  ASSERT_FALSE(result.err) << result.err.Error();
  // The script converts the entry's date to local seconds with mktime and prints 1 when it is
  // within 2 seconds of the file's mtime. Zip times have a 2-second resolution.
  const char* script =
      "import sys, zipfile, os, time\n"
      "i = zipfile.ZipFile(sys.argv[1]).getinfo('old.txt')\n"
      "t = time.mktime(i.date_time + (0, 0, -1))\n"
      "print(int(abs(t - os.path.getmtime(sys.argv[2])) <= 2))\n";
  auto run = platform::RunProcess(
      {.argv = {"/usr/bin/python3", "-c", script, result.archive.path(), (project_ / "old.txt").string()}},
      support::Context::Background());
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->out, "1\n") << run->err;
}

// The second run overwrites the first archive. With a.txt gone, only the job file remains, and the
// file's mode is checked afterwards.
TEST_F(ArchiveTest, SecondArchiveOfTheSameNameReplacesTheFirst) {
  BuildTree(project_, {"a.txt"});
  ASSERT_FALSE(Run().err);
  fs::remove(project_ / "a.txt");
  auto result = Run();
  ASSERT_FALSE(result.err);
  EXPECT_EQ(Names(ReadZip(result.archive.path())), (std::vector<std::string>{".quorvex.yaml"}));
  // The archive file is readable and writable by its owner only.
  EXPECT_EQ(fs::status(result.archive.path()).permissions() & fs::perms::all, fs::perms(0600));
}

// A missing target directory makes the archive impossible to open. The result is the zip code, an
// empty path and a message that begins with the open failure.
TEST_F(ArchiveTest, ArchiveThatCannotBeCreatedFailsWithTheZipCode) {
  cfg_.TargetDirectory = (base_ / "missing").string();
  auto result = Run();
  ASSERT_TRUE(result.err);
  EXPECT_EQ(result.archive.path(), "");
  const errs::Err* err = errs::AsErr(result.err);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code, "ERR::ZIP::ARC");
  EXPECT_TRUE(err->Message.starts_with("Unable to generate zip. open ")) << err->Message;
}

// A link already at the archive's name makes Archive fail, and the file it points to still reads
// "keep" afterwards.
TEST_F(ArchiveTest, LinkAtTheArchivesNameIsRefusedNotFollowed) {
  BuildTree(base_, {"victim.txt=keep"});
  fs::create_symlink(base_ / "victim.txt", project_ / "quorvex-code-job1.zip");
  auto result = Run();
  ASSERT_TRUE(result.err);
  EXPECT_TRUE(errs::HasCode(result.err, "ERR::ZIP::ARC"));
  std::ifstream in(base_ / "victim.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

// A differential request with no digest still yields the full archive path, together with the
// limit-exceeded error the caller can test for.
TEST_F(ArchiveTest, DifferentialArchiveWithoutADigestFallsBack) {
  BuildTree(project_, {"a.txt"});
  auto result = Run(DifferentialUploadType::Differential);
  EXPECT_EQ(result.archive.path(), (project_ / "quorvex-code-job1.zip").string());
  EXPECT_TRUE(support::Is(result.err, errs::ErrDiffLimitExceeded));
}

// A forced full archive adds a metadata entry between the project files and the job file. Its
// empty file list and fullUpload flag mark a full replacement.
TEST_F(ArchiveTest, ForcedFullArchiveEndsWithTheReplacementRecord) {
  BuildTree(project_, {"a.txt"});
  auto result = Run(DifferentialUploadType::ForcedFull);
  ASSERT_FALSE(result.err) << result.err.Error();
  auto entries = ReadZip(result.archive.path());
  ASSERT_EQ(Names(entries), (std::vector<std::string>{"a.txt", "quorvex__metadata__.json", ".quorvex.yaml"}));
  EXPECT_EQ(entries[1].data, R"({"files":[],"fullUpload":true})");
}

// With thresholds of 3 files and 100 bytes, both warnings fire. The 4 counted files are a, b, c
// and the ignore file, which shows the job file is not counted.
TEST_F(ArchiveTest, LargeArchiveWarningsNameTheIgnoreFile) {
  BuildTree(project_, {"a.txt", "b.txt", "c.txt", ".zentrailignore=*.log\n"});
  options_.manyFiles = 3;
  options_.largeArchive = 100;
  auto result = Run();
  ASSERT_FALSE(result.err);
  const auto warnings = Warnings();
  ASSERT_EQ(warnings.size(), 2u);
  const std::string ignoreFile = (project_ / ".zentrailignore").string();
  EXPECT_NE(warnings[0].find("holds 4 files"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find(ignoreFile), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find(ignoreFile), std::string::npos) << warnings[1];

  // Without an ignore file the advice names the first choice.
  fs::remove(project_ / ".zentrailignore");
  // Clearing the log lets the second run's warnings be read on their own.
  logger_.Clear();
  ASSERT_FALSE(Run().err);
  ASSERT_FALSE(Warnings().empty());
  EXPECT_NE(Warnings()[0].find((project_ / ".quorvexignore").string()), std::string::npos);
}

// 70 folders of 1000 files plus 70 folder entries plus the job file gives 70071 entries. That is
// past 65535, the largest count a plain end record holds, so the archive must use zip64.
TEST_F(ArchiveTest, SeventyThousandFilesMakeAValidZip64Archive) {
#if defined(__SANITIZE_THREAD__)
  // Minutes under the race detector; the threads of the writer are raced by
  // the smaller archive and zip-writer tests.
  GTEST_SKIP() << "too slow under the race detector";
#endif
  for (int d = 0; d < 70; ++d) {
    const fs::path dir = project_ / ("d" + std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < 1000; ++f) std::ofstream(dir / std::to_string(f)) << f;
  }
  // The writer runs with threads set to 0 for this archive.
  options_.zip.threads = 0;
  auto result = Run();
  ASSERT_FALSE(result.err) << result.err.Error();
  // 70 folders, 70,000 files and the job file: past the 16-bit count.
  EXPECT_EQ(testing::PythonZipCheck(result.archive.path(), false), "70071 ok");
  testing::ExpectUnzipAccepts(result.archive.path());
  const auto warnings = Warnings();
  // Only the file-count warning appears, and it counts the 70000 files without the folders or the
  // job file.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("holds 70000 files"), std::string::npos);
}

TEST_F(ArchiveTest, FoldersListedAheadOfTheWalkKeepItsOrderAndRules) {
  // More folders than the walk lists ahead at once, with pruned and ignored
  // ones among them: the entries are those of a plain depth-first walk in
  // byte order.
  std::vector<std::string> tops;
  std::vector<std::string> subs;
  for (int i = 0; i < 24; ++i) tops.push_back("t" + std::to_string(i));
  for (int i = 0; i < 16; ++i) subs.push_back("s" + std::to_string(i));
  BuildTree(project_, {".quorvexignore=s3/\n"});
  for (const auto& t : tops) {
    BuildTree(project_, {t + "/test-output/x", t + "/a.txt"});
    for (const auto& s : subs) BuildTree(project_, {t + "/" + s + "/f", t + "/" + s + "/deeper/g"});
  }
  // std::string sorting is byte order, the walk's own order, so "t10" comes before "t2".
  std::sort(tops.begin(), tops.end());
  std::sort(subs.begin(), subs.end());
  std::vector<std::string> expected = {".quorvexignore"};
  for (const auto& t : tops) {
    expected.push_back(t + "/");
    expected.push_back(t + "/a.txt");
    for (const auto& s : subs) {
      if (s == "s3") continue;
      for (const char* e : {"/", "/deeper/", "/deeper/g", "/f"}) expected.push_back(t + "/" + s + e);
    }
  }
  expected.push_back(".quorvex.yaml");
  auto result = Run();
  ASSERT_FALSE(result.err) << result.err.Error();
  EXPECT_EQ(Names(ReadZip(result.archive.path())), expected);
}

// DeleteArchive removes an existing archive without error. A second call on the same path reports
// the removal code. Purge here yields an empty string.
TEST_F(ArchiveTest, DeleteArchiveRemovesTheFileAndReportsAMissingOne) {
  ArchiveManager manager({.cfg = cfg_, .logger = logger_, .clients = clients_});
  const std::string path = (project_ / "quorvex-code-x.zip").string();
  platform::StagedFile archive(path);
  std::ofstream(path) << "zip";
  EXPECT_FALSE(manager.DeleteArchive(archive));
  EXPECT_FALSE(fs::exists(path));
  platform::StagedFile missing(path);
  auto err = manager.DeleteArchive(missing);
  ASSERT_TRUE(err);
  EXPECT_TRUE(errs::HasCode(err, "ERR::OS::RMV"));
  EXPECT_NE(err.Error().find("Unable to remove the file. "), std::string::npos);
  EXPECT_EQ(manager.GetQuorvexZipPrefix(), "quorvex-code-");
  auto purged = manager.Purge(support::Context::Background());
  ASSERT_TRUE(purged.ok());
  EXPECT_EQ(*purged, "");
}

TEST_F(ArchiveTest, ZipTreeListsThePathsThenDrawsTheTree) {
  // A temporary stream stands in for the console so the printed paths can be read back after
  // rewinding.
  std::FILE* console = std::tmpfile();
  options_.console = console;
  ArchiveManager manager({.cfg = cfg_, .logger = logger_, .clients = clients_, .options = options_});
  const std::string p = project_.string();
  ASSERT_FALSE(manager.PrintZipTree({p + "/d/e/c.txt", p + "/a.txt", p + "/d/b.txt", p + "/d/e/f/g.txt"}));

  std::rewind(console);
  std::string printed;
  char buf[256];
  while (std::fgets(buf, sizeof buf, console)) printed += buf;
  std::fclose(console);
  // The paths are printed unsorted, one per line, in the order they were given.
  EXPECT_EQ(printed, p + "/d/e/c.txt\n" + p + "/a.txt\n" + p + "/d/b.txt\n" + p + "/d/e/f/g.txt\n");
  // The tree is logged sorted, a.txt before d. Files are marked with "`----" and folders with
  // "`---", each level indented further.
  EXPECT_EQ(logger_.Messages(lumber::Level::Info),
            (std::vector<std::string>{"`---- a.txt", "`---  d", "   `---- b.txt", "    `---  e", "      `---- c.txt",
                                      "        `---  f", "         `---- g.txt"}));
}

}  // namespace
}  // namespace quorvex::archivemanager
