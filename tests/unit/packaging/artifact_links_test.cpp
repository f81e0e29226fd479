// The local names that download links give: a name that Windows would not
// keep as written is refused on every system, as a climbing one is.
#include <gtest/gtest.h>

#include <string>

#include "foundation/httpclient/url.h"
#include "packaging/artifactsmanager/links.h"

namespace quorvex::artifactsmanager {
namespace {

struct Case {
  std::string path;  // the link's path, as the service sends it
  std::string want;  // the name after the first segment; "" when refused
};

const Case kCases[] = {
    {"/t1/logs/run.txt", "logs/run.txt"},
    {"/t1/logs/cone.d/x.txt", "logs/cone.d/x.txt"},  // a device name only as the whole stem
    {"/t1/logs/console.txt", "logs/console.txt"},
    {"/t1/COM10.txt", "COM10.txt"},
    {"/t1/.hidden", ".hidden"},
    {"/t1/a.b.c", "a.b.c"},
    {"/t1/ab:c", "ab:c"},
    {"/t1/C:/Windows/x.dll", ""},
    {"/t1/c%3A/x", ""},
    {"/t1/logs/d:evil", ""},
    {"/t1/CON", ""},
    {"/t1/logs/nul", ""},
    {"/t1/logs/Nul.txt", ""},
    {"/t1/aux.tar.gz", ""},
    {"/t1/PRN", ""},
    {"/t1/logs/COM1", ""},
    {"/t1/lpt9.log", ""},
    {"/t1/CON%20.txt", ""},
    {"/t1/CON/x.txt", ""},
    {"/t1/logs/con.d/x.txt", ""},
    {"/t1/logs/run.txt.", ""},
    {"/t1/logs./run.txt", ""},
    {"/t1/run.txt%20", ""},
    {"/t1/logs%20/run.txt", ""},
    {"/t1/...", ""},
};

TEST(ArtifactLinks, WindowsNamesInALinkPathAreRefused) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    auto rel = PathAfterSegments("http://127.0.0.1:9" + c.path, 1);
    if (c.want.empty()) {
      ASSERT_FALSE(rel.ok()) << *rel;
      EXPECT_NE(rel.err().Error().find("is not a file name on Windows"), std::string::npos) << rel.err().Error();
    } else {
      ASSERT_TRUE(rel.ok()) << rel.err().Error();
      EXPECT_EQ(*rel, c.want);
    }
  }
}

TEST(ArtifactLinks, WindowsNamesAsTheLastElementAreRefused) {
  const Case cases[] = {
      {"/zips/job%20all.zip", "job all.zip"},
      {"/zips/C:/job.zip", "job.zip"},
      {"/zips/NUL.zip", ""},
      {"/zips/c%3Ajob.zip", ""},
      {"/zips/job.zip.", ""},
      {"/zips/job.zip%20", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto url = httpclient::ParseURL("http://127.0.0.1:9" + c.path);
    ASSERT_TRUE(url.ok());
    auto name = LastPathElement(*url);
    if (c.want.empty()) {
      EXPECT_FALSE(name.ok()) << *name;
    } else {
      ASSERT_TRUE(name.ok()) << name.err().Error();
      EXPECT_EQ(*name, c.want);
    }
  }
}

}  // namespace
}  // namespace quorvex::artifactsmanager
