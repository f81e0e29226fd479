// Artefact folders and report entries: default names, the rotation of what
// an earlier run left into the "-old" sibling, --force-clean-artifacts, the
// refusal of names and roots that lead outside the target directory, e-mail
// lists, link validities and the partial-report rules.
#include <gtest/gtest.h>

#include "yamlconfigmanager_test_support.h"

namespace quorvex::yamlconfigmanager {
namespace {

using testing::ReadText;
namespace fs = std::filesystem;

// Only nameless entries are counted, so the third entry becomes Quorvex-Artefact-2 and not
// Quorvex-Artefact-3: "keep" takes no number, and the suffix comes from a counter of nameless
// entries rather than from the list position.
TEST(ArtefactsTest, UnnamedEntriesGetNumberedNames) {
  Project project;
  project.Write("quorvex.yaml", "version: \"0.2\"\n" QVX_SPLIT_READY
                                "runson: linux\nuploadArtefacts:\n  - path: [a]\n  - name: keep\n    path: [b]\n  - "
                                "path: [c]\n");
  LoaderHarness harness(project);
  auto loaded = harness.Load();
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  const auto& a = loaded.Model->UploadArtefacts;
  EXPECT_EQ(a[0].Name, "Quorvex-Artefact-1");
  EXPECT_EQ(a[1].Name, "keep");
  EXPECT_EQ(a[2].Name, "Quorvex-Artefact-2");
  // Only the warning for the second default name is checked here; the warning for
  // Quorvex-Artefact-1 is left unasserted.
  EXPECT_TRUE(harness.Logged(lumber::Level::Warn,
                             "WARN: No Artefact name provided, Assigning a default value of Quorvex-Artefact-2"));
}

// The setup covers four cases. "logs" has files in artifacts and an older copy in artifacts-old.
// "empty" has a folder with nothing in it. "fresh" has no folder at all. "other" is a folder that
// no entry names.
TEST(ArtefactsTest, FoldersOfAnEarlierRunAreMovedAsideAndRemoved) {
  Project project;
  project.Write("quorvex.yaml", "version: \"0.2\"\n" QVX_SPLIT_READY
                                "runson: linux\nuploadArtefacts:\n  - name: logs\n    path: [l]\n  - name: empty\n   "
                                " path: [e]\n"
                                "  - name: fresh\n    path: [f]\n");
  project.Write("artifacts/logs/a.txt", "new-a");
  project.Write("artifacts/logs/deep/b.txt", "b");
  project.Write("artifacts-old/logs/a.txt", "stale-a");
  // This folder holds no files. Both "artifacts/empty" and "artifacts-old/empty" are expected to
  // be gone afterwards, so an empty folder is removed rather than rotated.
  fs::create_directories(project / "artifacts/empty");
  project.Write("artifacts/other/keep.txt", "k");
  LoaderHarness harness(project);
  auto loaded = harness.Load();
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  // The folder of a named entry must leave the artefact root entirely, not merely be copied.
  EXPECT_FALSE(fs::exists(project / "artifacts/logs"));
  EXPECT_FALSE(fs::exists(project / "artifacts/empty"));
  EXPECT_FALSE(fs::exists(project / "artifacts-old/empty"));
  EXPECT_EQ(ReadText(project / "artifacts-old/logs/a.txt"), "new-a");  // replaces the file of the same path
  // Nested folders are carried along, so rotation moves the whole tree below the entry's folder.
  EXPECT_EQ(ReadText(project / "artifacts-old/logs/deep/b.txt"), "b");
  EXPECT_EQ(ReadText(project / "artifacts/other/keep.txt"), "k");  // not an artefact of this job
}

// With ForceCleanArtifacts set, the whole artifacts root goes, including other/keep.txt, which
// plain rotation keeps. The named entry's folder is still rotated into artifacts-old first.
TEST(ArtefactsTest, ForceCleanRemovesTheArtefactRoot) {
  Project project;
  project.Write("quorvex.yaml", "version: \"0.2\"\n" QVX_SPLIT_READY
                                "runson: linux\nuploadArtefacts:\n  - name: logs\n    path: [l]\n");
  project.Write("artifacts/logs/a.txt", "a");
  project.Write("artifacts/other/keep.txt", "k");
  LoaderHarness harness(project);
  harness.cfg.ForceCleanArtifacts = true;
  auto loaded = harness.Load();
  ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
  EXPECT_FALSE(fs::exists(project / "artifacts"));
  EXPECT_EQ(ReadText(project / "artifacts-old/logs/a.txt"), "a");
}

// Every case must fail with nothing changed on disk. Each file written before Load is read back
// unchanged, and artifacts-old must never have been created.
TEST(ArtefactsTest, PathsLeadingOutsideAreRefusedWithNothingMovedOrDeleted) {
  struct Case {
    std::string name;
    std::string artefact;
    std::string downloadPath;  // relative to the project; "" for the default
    bool forceClean;
  };
  // In the last case DownloadArtifactsPath is the project's parent and the entry is named after
  // the project folder. The entry's folder therefore resolves to the project directory itself,
  // which rotation would otherwise move.
  const Case cases[] = {
      {"name climbing out", "../src", "", false},
      {"name climbing out further", "logs/../../../x", "", false},
      {"absolute name", "/etc", "", false},
      {"name of the root itself", ".", "", false},
      {"force-clean of the target directory", "logs", ".", true},
      // The artefact root above the project: the entry's folder is the
      // target directory itself.
      {"rotation of the target directory", "<project>", "..", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Project project;
    // The project folder is temporary and its name is known only at run time, so "<project>" is
    // replaced here with that name.
    const std::string artefact = c.artefact == "<project>" ? fs::path(project.path()).filename().string() : c.artefact;
    project.Write("quorvex.yaml", "version: \"0.2\"\n" QVX_SPLIT_READY "runson: linux\nuploadArtefacts:\n  - name: " +
                                      artefact + "\n    path: [l]\n  - name: logs\n    path: [l]\n");
    project.Write("src/main.c", "code");
    project.Write("artifacts/logs/a.txt", "a");
    project.Write("logs/b.txt", "b");
    LoaderHarness harness(project);
    // An empty downloadPath leaves the harness default, under which the root is
    // <project>/artifacts, as the other tests show.
    if (!c.downloadPath.empty()) harness.cfg.DownloadArtifactsPath = project / c.downloadPath;
    harness.cfg.ForceCleanArtifacts = c.forceClean;
    auto loaded = harness.Load();
    ASSERT_TRUE(loaded.Err);
    EXPECT_EQ(loaded.Model, nullptr);
    EXPECT_EQ(ReadText(project / "src/main.c"), "code");
    EXPECT_EQ(ReadText(project / "artifacts/logs/a.txt"), "a");
    EXPECT_EQ(ReadText(project / "logs/b.txt"), "b");
    EXPECT_EQ(ReadText(project / "quorvex.yaml").empty(), false);
    // The absence of artifacts-old shows that no rotation started before the refusal.
    EXPECT_FALSE(fs::exists(project / "artifacts-old"));
  }
}

TEST(ArtefactsTest, EmailListsAndLinkValidity) {
  struct Case {
    std::string email;  // the `email:` block of the entry
    models::TextList to;
    int64_t linkValidity;
    std::string error;  // a part of it, "" for success
  };
  const Case cases[] = {
      {"      to: [\"a@x.io, Bob <b@y.io>\"]\n", {"a@x.io", "Bob <b@y.io>"}, 0, ""},
      {"      to: [ORG, currentuser]\n", {"ORG", "currentuser"}, 0, ""},
      {"      to: [\"a@x.io, org\"]\n", {}, 0, "error in parsing email:  org, error: "},
      {"      to: [nobody]\n", {}, 0, "error in parsing email: nobody, error: "},
      {"      linkValidity: 90\n", {}, 60, ""},
      {"      linkValidity: 30\n", {}, 30, ""},
      {"      linkValidity: -1\n", {}, 0, "Invalid yaml content: Link validity cannot be negative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email);
    Project project;
    project.Write("quorvex.yaml", "version: \"0.2\"\n" QVX_SPLIT_READY
                                  "runson: linux\nuploadArtefacts:\n  - name: a\n    path: [l]\n    email:\n" +
                                      c.email);
    LoaderHarness harness(project);
    auto loaded = harness.Load();
    // For failing cases only a fragment of the message is matched, and the model is not inspected.
    if (!c.error.empty()) {
      ASSERT_TRUE(loaded.Err);
      EXPECT_NE(loaded.Err.Error().find(c.error), std::string::npos) << loaded.Err.Error();
      continue;
    }
    ASSERT_FALSE(loaded.Err) << loaded.Err.Error();
    EXPECT_EQ(loaded.Model->UploadArtefacts[0].Email.To, c.to);
    EXPECT_EQ(loaded.Model->UploadArtefacts[0].Email.LinkValidity, c.linkValidity);
  }
}

// The head picks the version. Under 0.1, an unknown type fails only when `report: true` is set.
// Under 0.2, type and location must be given together, and cucumber-v2 needs a type. The last case
// expects the missing configPath to be reported with the raw stat text under the code "<not
// coded>".
TEST(ArtefactsTest, PartialReportRules) {
  struct Case {
    std::string name;
    std::string head;    // version and report
    std::string report;  // one entry's keys, indented by four
    Coded want;          // code "" for success
  };
  const Case cases[] = {
      {"unknown type with report on",
       "version: \"0.1\"\nrunson: linux\nreport: true\n",
       "    type: pdf\n    location: r\n",
       {"ERR::YAML::TYP", "Invalid type given in partialReports key in yaml.", {}}},
      {"unknown type with report off passes rule one",
       "version: \"0.1\"\nrunson: linux\n",
       "    type: pdf\n    location: r\n",
       {"", "", {}}},
      {"location without type",
       "version: \"0.2\"\n" QVX_SPLIT_READY "runson: linux\n",
       "    location: r\n",
       {"ERR::YAML::TYP::LOC", "type parameter is required for report location r", {}}},
      {"type without location",
       "version: \"0.2\"\n" QVX_SPLIT_READY "runson: linux\n",
       "    type: html\n",
       {"ERR::YAML::TYP::LOC", "location parameter is required for report type html", {}}},
      {"neither passes",
       "version: \"0.2\"\n" QVX_SPLIT_READY "runson: linux\n",
       "    frameworkName: junit\n",
       {"", "", {}}},
      {"cucumber-v2 needs json or html",
       "version: \"0.2\"\n" QVX_SPLIT_READY "runson: linux\n",
       "    frameworkName: cucumber-v2\n",
       {"ERR::YAML::TYP::FRM", "type parameter (json | html) is required for framework cucumber-v2", {}}},
      {"config path missing",
       "version: \"0.2\"\n" QVX_SPLIT_READY "runson: linux\n",
       "    type: json\n    location: r\n    configPath: /nonexistent/qvx.cfg\n",
       {"<not coded>", "stat /nonexistent/qvx.cfg: No such file or directory", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Project project;
    // Each entry opens with `email:` so the list item exists. The case's keys at four spaces then
    // become siblings of `email` within that same item.
    project.Write("quorvex.yaml", c.head + "partialReports:\n  - email:\n      linkValidity: 0\n" + c.report);
    LoaderHarness harness(project);
    auto loaded = harness.Load();
    // An empty code means the load must succeed. Otherwise the error's code, message and details
    // must all match.
    if (c.want.code.empty()) {
      EXPECT_FALSE(loaded.Err) << loaded.Err.Error();
    } else {
      EXPECT_EQ(CodedOf(loaded.Err), c.want);
    }
  }
}

}  // namespace
}  // namespace quorvex::yamlconfigmanager
