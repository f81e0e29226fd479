// The local names that download links give: control and bidirectional
// characters are replaced, and a name that Windows would not keep as written
// is refused by the Windows build only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/system_forms.h"
#include "foundation/httpclient/url.h"
#include "packaging/artifactsmanager/links.h"

namespace quorvex::artifactsmanager {
namespace {

using testing::kWindows;

struct LinkCase {
  std::string path;  // the link's path, as the service sends it
  std::string want;  // the name after the first segment
  bool windowsRefuses = false;
};

const LinkCase kCases[] = {
    {"/t1/logs/run.txt", "logs/run.txt"},
    {"/t1/logs/cone.d/x.txt", "logs/cone.d/x.txt"},  // a device name only as the whole stem
    {"/t1/logs/console.txt", "logs/console.txt"},
    {"/t1/COM10.txt", "COM10.txt"},
    {"/t1/.hidden", ".hidden"},
    {"/t1/a.b.c", "a.b.c"},
    {"/t1/ab:c", "ab:c"},
    {"/t1/logs/esc%1b%5b2J%07.txt", "logs/esc-[2J-.txt"},
    {"/t1/line%0abreak%0d.txt", "line-break-.txt"},
    {"/t1/bidi%E2%80%AEtxt.exe", "bidi-txt.exe"},
    {"/t1/C:/Windows/x.dll", "C:/Windows/x.dll", true},
    {"/t1/c%3A/x", "c:/x", true},
    {"/t1/logs/d:evil", "logs/d:evil", true},
    {"/t1/CON", "CON", true},
    {"/t1/logs/nul", "logs/nul", true},
    {"/t1/logs/Nul.txt", "logs/Nul.txt", true},
    {"/t1/aux.tar.gz", "aux.tar.gz", true},
    {"/t1/PRN", "PRN", true},
    {"/t1/logs/COM1", "logs/COM1", true},
    {"/t1/lpt9.log", "lpt9.log", true},
    {"/t1/CON%20.txt", "CON .txt", true},
    {"/t1/CON/x.txt", "CON/x.txt", true},
    {"/t1/logs/con.d/x.txt", "logs/con.d/x.txt", true},
    {"/t1/logs/run.txt.", "logs/run.txt.", true},
    {"/t1/logs./run.txt", "logs./run.txt", true},
    {"/t1/run.txt%20", "run.txt ", true},
    {"/t1/logs%20/run.txt", "logs /run.txt", true},
    {"/t1/...", "...", true},
};

TEST(ArtifactLinks, ALinkPathIsNamedThroughTheOneNamingFunction) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    auto rel = PathAfterSegments("http://127.0.0.1:9" + c.path, 1);
    if (kWindows && c.windowsRefuses) {
      ASSERT_FALSE(rel.ok()) << *rel;
      EXPECT_NE(rel.err().Error().find("which this system would not keep as a file name"), std::string::npos)
          << rel.err().Error();
    } else {
      ASSERT_TRUE(rel.ok()) << rel.err().Error();
      EXPECT_EQ(*rel, c.want);
    }
  }
}

TEST(ArtifactLinks, TheLastElementIsNamedAsAWholePathIs) {
  const LinkCase cases[] = {
      {"/zips/job%20all.zip", "job all.zip"},       {"/zips/C:/job.zip", "job.zip"},
      {"/zips/r%1b%5d0%3bx%07.zip", "r-]0;x-.zip"}, {"/zips/NUL.zip", "NUL.zip", true},
      {"/zips/c%3Ajob.zip", "c:job.zip", true},     {"/zips/job.zip.", "job.zip.", true},
      {"/zips/job.zip%20", "job.zip ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto url = httpclient::ParseURL("http://127.0.0.1:9" + c.path);
    ASSERT_TRUE(url.ok());
    auto name = LastPathElement(*url);
    if (kWindows && c.windowsRefuses) {
      EXPECT_FALSE(name.ok()) << *name;
    } else {
      ASSERT_TRUE(name.ok()) << name.err().Error();
      EXPECT_EQ(*name, c.want);
    }
  }
}

// One download's names, given in the service's order: a name already given
// (or a folder of one) gets the first free "<base>_<k><ext>", and a name
// whose folder is another file has no place. "" in `want` marks a refusal.
TEST(LocalNames, EachFileOfADownloadGetsANameOfItsOwnInTheServicesOrder) {
  const std::string longName = std::string(251, 'r') + ".txt";  // 255 bytes: no room for "_1"
  struct Case {
    const char* name;
    std::vector<std::string> asked;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"distinct names", {"a.txt", "logs/a.txt"}, {"a.txt", "logs/a.txt"}},
      {"the same name twice", {"dup.txt", "dup.txt", "dup.txt"}, {"dup.txt", "dup_1.txt", "dup_2.txt"}},
      // The suffixed name is itself a link's: neither takes the other's.
      {"a real name first", {"dup.txt", "dup_1.txt", "dup.txt"}, {"dup.txt", "dup_1.txt", "dup_2.txt"}},
      {"a real name later", {"dup.txt", "dup.txt", "dup_1.txt"}, {"dup.txt", "dup_1.txt", "dup_1_1.txt"}},
      {"one file written three ways",
       {"sub/x.txt", "sub//x.txt", "./sub/x.txt"},
       {"sub/x.txt", "sub/x_1.txt", "sub/x_2.txt"}},
      {"no extension, a dot name", {"nul", "nul", ".hidden", ".hidden"}, {"nul", "nul_1", ".hidden", "_1.hidden"}},
      {"a file where a folder is", {"a/b.txt", "a"}, {"a/b.txt", "a_1"}},
      {"a folder where a file is", {"a", "a/b.txt", "a/c/d.txt"}, {"a", "", ""}},
      {"letters' case", {"Report.txt", "report.txt"}, {"Report.txt", kWindows ? "report_1.txt" : "report.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalNames names;
    std::vector<std::string> got;
    for (const auto& asked : c.asked) {
      auto given = names.Give(asked);
      got.push_back(given.ok() ? *given : "");
      if (!given.ok()) {
        EXPECT_NE(given.err().Error().find("is another file of this download"), std::string::npos);
      }
    }
    EXPECT_EQ(got, c.want);
  }

  // A name already as long as a name may be is shortened again with its
  // suffix, and stays apart from the first.
  LocalNames names;
  ASSERT_EQ(*names.Give("logs/" + longName), "logs/" + longName);
  auto second = names.Give("logs/" + longName);
  ASSERT_TRUE(second.ok()) << second.err().Error();
  EXPECT_NE(*second, "logs/" + longName);
  EXPECT_TRUE(second->starts_with("logs/rrrr") && second->ends_with(".txt")) << *second;
  EXPECT_LE(second->size() - 5, 255u);
  EXPECT_TRUE(names.Given(*second));

  // A folder given is one name among the files'.
  LocalNames tests;
  EXPECT_EQ(*tests.Give("a", LocalNames::Kind::Folder), "a");
  EXPECT_EQ(*tests.Give("a", LocalNames::Kind::Folder), "a_1");
  EXPECT_TRUE(tests.Given("a_1"));
  EXPECT_FALSE(tests.Given("a_2"));
}

}  // namespace
}  // namespace quorvex::artifactsmanager
