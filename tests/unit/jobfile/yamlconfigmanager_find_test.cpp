// Which job file the loader reads: the --config flag, the "quorvex.yaml"
// entry of a --use-zip archive, or the first candidate name that exists; and
// how each failure to find, read or parse it reads.
#include <gtest/gtest.h>

#include "common/recording_logger.h"
#include "yamlconfigmanager_test_support.h"

namespace quorvex::yamlconfigmanager {
namespace {

// Each candidate file carries its own name as `runson`, so the model shows
// which one was read.
std::string JobNamed(std::string_view name) {
  // The name is written into `image`, and the tests compare it with Model->Image to see which file
  // was read.
  return "version: \"0.2\"\n" QVX_SPLIT_READY "runson: linux\nimage: " + std::string(name) + "\n";
}

// The cases fix the order: quorvex.yaml, quorvex.yml, .quorvex.yaml, .quorvex.yml, .zentrail.yaml,
// .zentrail.yml, and the first one that exists wins. For example, with .quorvex.yml,
// .zentrail.yaml and .zentrail.yml all present, .quorvex.yml is read.
TEST(FindJobFileTest, CandidatesAreTriedInTheirOrder) {
  struct Case {
    std::vector<std::string> present;
    std::string chosen;
  };
  const Case cases[] = {
      {{"quorvex.yaml"}, "quorvex.yaml"},
      {{"quorvex.yml"}, "quorvex.yml"},
      {{".quorvex.yaml"}, ".quorvex.yaml"},
      {{".quorvex.yml"}, ".quorvex.yml"},
      {{".zentrail.yaml"}, ".zentrail.yaml"},
      {{".zentrail.yml"}, ".zentrail.yml"},
      {{"quorvex.yml", ".quorvex.yaml"}, "quorvex.yml"},
      {{".quorvex.yml", ".zentrail.yaml", ".zentrail.yml"}, ".quorvex.yml"},
      {{".zentrail.yaml", ".zentrail.yml"}, ".zentrail.yaml"},
      {{"quorvex.yaml", "quorvex.yml", ".quorvex.yaml", ".quorvex.yml", ".zentrail.yaml", ".zentrail.yml"},
       "quorvex.yaml"},
  };
  for (const auto& c : cases) {
    Project project;
    for (const auto& name : c.present) project.Write(name, JobNamed(name));
    LoaderHarness harness(project);
    auto loaded = harness.Load();
    ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
    EXPECT_EQ(loaded.Model->Image, c.chosen);
    EXPECT_EQ(harness.loader->GetYamlFilePath(), project / c.chosen);
    // The chosen path is also kept by the loader and logged at debug level.
    EXPECT_TRUE(harness.Logged(lumber::Level::Debug, "using quorvex config from : " + (project / c.chosen)));
  }
}

// Each candidate gets a "Trying config" line. A missing candidate adds a "Config not found" line,
// and the one found adds the "using" line. Here two candidates are missed before .quorvex.yaml,
// which gives six lines.
TEST(FindJobFileTest, EachMissingCandidateIsNamedBeforeTheOneFound) {
  Project project;
  project.Write(".quorvex.yaml", JobNamed("x"));
  LoaderHarness harness(project);
  ASSERT_FALSE(harness.Load().Err);
  const std::vector<std::string> expected = {
      "Trying config: " + (project / "quorvex.yaml"),  "Config not found " + (project / "quorvex.yaml"),
      "Trying config: " + (project / "quorvex.yml"),   "Config not found " + (project / "quorvex.yml"),
      "Trying config: " + (project / ".quorvex.yaml"), "using quorvex config from : " + (project / ".quorvex.yaml"),
  };
  auto debug = harness.logger.Messages(lumber::Level::Debug);
  // Only the first six debug lines are compared, so later debug output of the load does not
  // matter. If fewer were logged, the list is left short and fails the comparison.
  debug.resize(std::min(debug.size(), expected.size()));
  EXPECT_EQ(debug, expected);
}

// With no candidate present, the stat error of the last one tried (.zentrail.yml) is joined with a
// message that lists all six names. The result is not a coded error, and no path is recorded.
TEST(FindJobFileTest, NoCandidateGivesTheStatErrorOfTheLastAndTheNamesLookedFor) {
  Project project;
  LoaderHarness harness(project);
  auto loaded = harness.Load();
  ASSERT_TRUE(loaded.Err);
  EXPECT_EQ(errs::AsErr(loaded.Err), nullptr);
  EXPECT_EQ(loaded.Err.Error(), "stat " + (project / ".zentrail.yml") +
                                    ": No such file or directory\n"
                                    "No job file in " +
                                    project.path() +
                                    ": looked for quorvex.yaml, quorvex.yml, .quorvex.yaml, .quorvex.yml, "
                                    ".zentrail.yaml, .zentrail.yml; --config names one of another name or place");
  EXPECT_EQ(loaded.Model, nullptr);
  EXPECT_EQ(harness.loader->GetYamlFilePath(), "");
}

// --config skips the candidate search altogether: no "Trying config:" line appears even though
// quorvex.yaml exists, and the .txt extension is accepted.
TEST(FindJobFileTest, ConfigFlagNamesAFileOfAnyName) {
  Project project;
  project.Write("quorvex.yaml", JobNamed("candidate"));
  const std::string custom = project.Write("jobs/nightly.txt", JobNamed("custom"));
  LoaderHarness harness(project);
  harness.cfg.YamlConfigFile = custom;
  auto loaded = harness.Load();
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  EXPECT_EQ(loaded.Model->Image, "custom");
  EXPECT_EQ(harness.loader->GetYamlFilePath(), custom);
  EXPECT_TRUE(harness.Logged(lumber::Level::Debug, "Custom location for .quorvex.yaml specified. Using: " + custom));
  EXPECT_FALSE(harness.Logged(lumber::Level::Debug, "Trying config:"));
}

// A missing --config file does not fall back to the quorvex.yaml beside it. The error carries the
// searched path as its one detail.
TEST(FindJobFileTest, ConfigFlagNamingAMissingFileFails) {
  Project project;
  project.Write("quorvex.yaml", JobNamed("candidate"));
  LoaderHarness harness(project);
  harness.cfg.YamlConfigFile = project / "missing.yaml";
  auto loaded = harness.Load();
  EXPECT_EQ(CodedOf(loaded.Err), (Coded{"ERR::NO::ZRY",
                                        "Unable to find quorvex config file.",
                                        {"No file found at location " + (project / "missing.yaml")}}));
  EXPECT_EQ(loaded.Model, nullptr);
}

// The unclosed `[` is caught by the pre-pass over the raw text. The secrets source is never
// called, so ${HOME} is never resolved.
TEST(FindJobFileTest, SyntaxErrorFailsInThePrePass) {
  Project project;
  // The reference would resolve, but the pre-pass reads the raw text first.
  project.Write("quorvex.yaml", "version: \"0.2\"\n" QVX_SPLIT_READY "runson: [linux\nvars:\n  A: ${HOME}\n");
  LoaderHarness harness(project);
  auto loaded = harness.Load();
  const Coded coded = CodedOf(loaded.Err);
  EXPECT_EQ(coded.code, "ERR::PAR::ZR_YAML");
  EXPECT_TRUE(coded.message.starts_with("Unable to parse quorvex yaml. yaml: line ")) << coded;
  EXPECT_EQ(loaded.Model, nullptr);
  EXPECT_TRUE(harness.Logged(lumber::Level::Error, "Unable to parse quorvex yaml. yaml: line "));
  EXPECT_EQ(harness.secrets.calls, 0);
}

TEST(FindJobFileTest, DecodeErrorOfTheSubstitutedTextIsAParseError) {
  Project project;
  project.Write("quorvex.yaml",
                "version: \"0.2\"\n"
                "runson: linux\nconcurrency: many\n");
  LoaderHarness harness(project);
  auto loaded = harness.Load();
  const Coded coded = CodedOf(loaded.Err);
  EXPECT_EQ(coded.code, "ERR::PAR::ZR_YAML");
  EXPECT_EQ(coded.message,
            "Unable to parse quorvex yaml. yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `many` into int");
  EXPECT_TRUE(harness.Logged(lumber::Level::Error, coded.message));
}

// The archive's quorvex.yaml entry is read instead of the file on disk, the other entries are
// ignored, and the archive becomes the recorded path.
TEST(FindJobFileTest, UseZipReadsTheQuorvexYamlEntry) {
  Project project;
  project.Write("quorvex.yaml", JobNamed("outside"));
  const std::string archive =
      project.Zip("payload.zip", {{"src/a.txt", "a"}, {"quorvex.yaml", JobNamed("inside")}, {"b.txt", "b"}});
  LoaderHarness harness(project);
  harness.cfg.UseZip = archive;
  auto loaded = harness.Load();
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  EXPECT_EQ(loaded.Model->Image, "inside");
  EXPECT_EQ(harness.loader->GetYamlFilePath(), archive);
  EXPECT_TRUE(harness.Logged(lumber::Level::Info,
                             "Using location for .quorvex.yaml from already created zip folder: " + archive));
}

// Only an entry named exactly quorvex.yaml at the archive root counts. A dot name, a subfolder,
// .yml, upper case and an empty archive all fail without details, and the quorvex.yaml on disk is
// never used instead.
TEST(FindJobFileTest, UseZipWithoutAQuorvexYamlEntryFails) {
  const std::vector<std::vector<std::pair<std::string, std::string>>> archives = {
      {{".quorvex.yaml", JobNamed("dot")}},
      {{"sub/quorvex.yaml", JobNamed("nested")}},
      {{"quorvex.yml", JobNamed("yml")}, {"QUORVEX.yaml", JobNamed("upper")}},
      {},
  };
  for (const auto& entries : archives) {
    Project project;
    project.Write("quorvex.yaml", JobNamed("outside"));
    LoaderHarness harness(project);
    harness.cfg.UseZip = project.Zip("payload.zip", entries);
    auto loaded = harness.Load();
    EXPECT_EQ(CodedOf(loaded.Err), (Coded{"ERR::NO::ZRY", "Unable to find quorvex config file.", {}}));
    EXPECT_EQ(loaded.Model, nullptr);
  }
}

// Unlike the archive with no matching entry, a missing archive carries the zip path as a detail.
TEST(FindJobFileTest, UseZipNamingAMissingArchiveFails) {
  Project project;
  LoaderHarness harness(project);
  harness.cfg.UseZip = project / "nowhere.zip";
  auto loaded = harness.Load();
  EXPECT_EQ(CodedOf(loaded.Err), (Coded{"ERR::NO::ZRY",
                                        "Unable to find quorvex config file.",
                                        {"No zip file found at location " + (project / "nowhere.zip")}}));
}

TEST(FindJobFileTest, UseZipThatIsNoArchiveCannotBeOpened) {
  Project project;
  LoaderHarness harness(project);
  harness.cfg.UseZip = project.Write("payload.zip", "this is not a zip archive");
  auto loaded = harness.Load();
  const Coded coded = CodedOf(loaded.Err);
  EXPECT_EQ(coded.code, "ERR::ZIP::OPN");
  // Only the start of the message is fixed, because the rest is the open error text.
  EXPECT_TRUE(coded.message.starts_with("Unable to open zip file. open " + harness.cfg.UseZip + ": ")) << coded;
  EXPECT_TRUE(harness.Logged(lumber::Level::Error, "    Unable to open the zip file path"));
}

// With both flags set, the content comes from the archive, but the recorded path stays the
// --config file. This differs from the archive-only case, where the archive path is recorded.
TEST(FindJobFileTest, ConfigWithUseZipKeepsThePathButReadsTheArchive) {
  Project project;
  const std::string custom = project.Write("custom.yaml", JobNamed("custom"));
  LoaderHarness harness(project);
  harness.cfg.YamlConfigFile = custom;
  harness.cfg.UseZip = project.Zip("payload.zip", {{"quorvex.yaml", JobNamed("inside")}});
  auto loaded = harness.Load();
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  EXPECT_EQ(loaded.Model->Image, "inside");
  EXPECT_EQ(harness.loader->GetYamlFilePath(), custom);
}

// Two entries of the name would mix their keys, the second's winning
// silently: the archive is refused instead, whatever else it holds.
TEST(FindJobFileTest, AnArchiveWithTwoJobFilesIsRefused) {
  Project project;
  LoaderHarness harness(project);
  // Between them the two entries form a complete job, so a reader that merged them would succeed.
  // The expected error shows that the duplicate itself is refused.
  harness.cfg.UseZip = project.Zip(
      "payload.zip", {{"quorvex.yaml", "version: \"0.2\"\n" QVX_SPLIT_READY ""}, {"quorvex.yaml", "runson: win\n"}});
  auto loaded = harness.Load();
  const Coded coded = CodedOf(loaded.Err);
  EXPECT_EQ(coded.code, "ERR::READ::ZR_YAML");
  EXPECT_EQ(coded.message,
            "Unable to read quorvex yaml. the archive holds two quorvex.yaml entries; it may hold only one job file");
  EXPECT_EQ(loaded.Model, nullptr);
  EXPECT_TRUE(harness.Logged(lumber::Level::Error, "    Two job files in the zip folder"));
}

TEST(FindJobFileTest, AReferenceInAnArchivedJobFileCannotBeApplied) {
  Project project;
  LoaderHarness harness(project);
  // Even a name that is defined nowhere counts.
  harness.cfg.UseZip =
      project.Zip("payload.zip", {{"quorvex.yaml", "version: \"0.2\"\n" QVX_SPLIT_READY "runson: ${QVX_NOWHERE}\n"}});
  // Substitution would need the archive to be rewritten, so any `${NAME}` reference fails with
  // ERR::ZIP::WRITE before its value is looked up.
  auto loaded = harness.Load();
  EXPECT_EQ(CodedOf(loaded.Err),
            (Coded{"ERR::ZIP::WRITE",
                   "Unable to write in zip file. Can't overwrite env variables in already created zip folder",
                   {}}));
  EXPECT_EQ(loaded.Model, nullptr);
  // Secret references are not `${NAME}` references.
  harness.cfg.UseZip =
      project.Zip("other.zip", {{"quorvex.yaml", "version: \"0.2\"\n" QVX_SPLIT_READY
                                                 "runson: linux\npre: [\"echo ${{ .secrets.TOKEN }}\"]\n"}});
  // The same harness is reused with the second archive. Success shows that the `${{ ... }}` form
  // passes the reference check.
  EXPECT_FALSE(harness.Load().Err);
}

// A folder named quorvex.yaml counts as an existing candidate, so the failure comes from the read
// and not from the search. The log joins the read error and the loader's own message into one
// entry.
TEST(FindJobFileTest, AJobFileThatIsAFolderCannotBeRead) {
  Project project;
  std::filesystem::create_directories(project / "quorvex.yaml");
  LoaderHarness harness(project);
  auto loaded = harness.Load();
  EXPECT_EQ(CodedOf(loaded.Err),
            (Coded{"ERR::READ::ZR_YAML",
                   "Unable to read quorvex yaml. read " + (project / "quorvex.yaml") + ": is a directory",
                   {}}));
  EXPECT_TRUE(harness.Logged(lumber::Level::Error, "Unable read from io.Reader. read " + (project / "quorvex.yaml") +
                                                       ": is a directory    Unable to read quorvex yaml config."));
}

TEST(FindJobFileTest, AnOversizedJobFileIsNotRead) {
  Project project;
  project.Write("quorvex.yaml",
                "version: \"0.2\"\n" QVX_SPLIT_READY "runson: linux\n# " + std::string(17u << 20, 'x') + "\n");
  LoaderHarness harness(project);
  auto loaded = harness.Load();
  EXPECT_EQ(CodedOf(loaded.Err), (Coded{"ERR::READ::ZR_YAML",
                                        "Unable to read quorvex yaml. read " + (project / "quorvex.yaml") +
                                            ": the file is larger than 16 MiB",
                                        {}}));

  // The harness is reused with UseZip set. An oversized entry is reported by its entry name and as
  // an "entry", where a file on disk is reported by its full path and as a "file".
  harness.cfg.UseZip = project.Zip("payload.zip", {{"quorvex.yaml", "# " + std::string(17u << 20, 'x')}});
  loaded = harness.Load();
  EXPECT_EQ(CodedOf(loaded.Err),
            (Coded{"ERR::READ::ZR_YAML",
                   "Unable to read quorvex yaml. read quorvex.yaml: the entry is larger than 16 MiB",
                   {}}));
  EXPECT_TRUE(harness.Logged(lumber::Level::Error, "    Error reading from file in zip folder"));
}

// readYamlFile reads a single base file on its own. The unresolved ${ANY} does not stop it, and
// list-valued vars are read back through VarsWithBackwardSupport.
TEST(FindJobFileTest, BaseFilePrePass) {
  Project project;
  testing::RecordingLogger logger;
  const std::string base = project.Write("base.yaml",
                                         "strict: true\nbase:\n  yamls: [../common.yaml]\n"
                                         "vars:\n  A: [x, y]\nrunson: ${ANY}\n");
  auto read = readYamlFile(base, logger);
  ASSERT_TRUE(read.ok()) << read.err().Error();
  EXPECT_TRUE(read->Strict);
  EXPECT_EQ(read->Base.Yamls, models::TextList{"../common.yaml"});
  EXPECT_EQ(read->VarsWithBackwardSupport("A"), (models::TextList{"x", "y"}));

  EXPECT_EQ(CodedOf(readYamlFile(project / "nope.yaml", logger).err()),
            (Coded{"ERR::BASE::ZRY",
                   "Unable to find base quorvex config file.",
                   {"No file found at location " + (project / "nope.yaml")}}));
  // A missing base file is returned as ERR::BASE::ZRY without logging any error.
  EXPECT_TRUE(logger.Messages(lumber::Level::Error).empty());

  auto broken = readYamlFile(project.Write("broken.yaml", "strict: [\n"), logger);
  EXPECT_EQ(CodedOf(broken.err()).code, "ERR::PAR::ZR_YAML");
  EXPECT_EQ(logger.Messages(lumber::Level::Error).size(), 1u);
}

}  // namespace
}  // namespace quorvex::yamlconfigmanager
