// The one name of a file made from the service's text: control and
// bidirectional characters replaced everywhere, Windows' own rules (drives,
// devices, trailing dots and blanks) applied only where they mean something.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/system_forms.h"
#include "foundation/fileutils/fileutils.h"
#include "support/strings.h"

namespace quorvex::fileutils {
namespace {

using testing::kWindows;

TEST(NameFromService, ControlAndBidirectionalCharactersBecomeDashes) {
  const std::pair<std::string, std::string> cases[] = {
      {"logs/run.txt", "logs/run.txt"},
      {"esc\x1b]0;t\x07.txt", "esc-]0;t-.txt"},
      {"line\nbreak\r.txt", "line-break-.txt"},
      {"bidi\xe2\x80\xaetxt.exe", "bidi-txt.exe"},
      {"line\xe2\x80\xa8sep para\xe2\x80\xa9sep.log", "line-sep para-sep.log"},
      {"c1\xc2\x9b/x\xe2\x81\xa6y", "c1-/x-y"},
      // Zero-width characters and the byte order mark, which show as nothing.
      {"\xef\xbb\xbfzero\xe2\x80\x8bwidth\xe2\x81\xa0.log", "-zero-width-.log"},
      {"caf\xc3\xa9 r\xc3\xa9sum\xc3\xa9.pdf", "caf\xc3\xa9 r\xc3\xa9sum\xc3\xa9.pdf"},
      // Climbing is for the containment check to refuse, as before.
      {"../up", "../up"},
  };
  for (const auto& [name, want] : cases) {
    auto got = NameFromService(name);
    ASSERT_TRUE(got.ok()) << got.err().Error();
    EXPECT_EQ(*got, want) << name;
  }
}

TEST(NameFromService, WindowsNamesAreRefusedOnlyOnWindows) {
  const std::string windowsOnly[] = {"con.log",  "aux.json",  "logs/NUL",    "com1.xml", "LPT9 .txt",
                                     "results.", "trail ",    "C:/evil.dll", "d:x",      "logs./a.txt",
                                     "prn",      "CON/x.txt", "aux.tar.gz"};
  for (const auto& name : windowsOnly) {
    SCOPED_TRACE(name);
    auto got = NameFromService(name);
    if (kWindows) {
      ASSERT_FALSE(got.ok()) << *got;
      EXPECT_NE(got.err().Error().find("which this system would not keep as a file name"), std::string::npos)
          << got.err().Error();
    } else {
      ASSERT_TRUE(got.ok()) << got.err().Error();
      EXPECT_EQ(*got, name);
    }
  }
  // Names that only look like them are kept everywhere.
  for (const std::string name : {"console.txt", "COM10.txt", "cone.d/x", "ab:c", ".hidden", "a.b.c"}) {
    auto got = NameFromService(name);
    ASSERT_TRUE(got.ok()) << name << ": " << got.err().Error();
    EXPECT_EQ(*got, name);
  }
}

// An element too long for a file name is shortened within the limit, between
// characters, keeping its extension, and two that begin alike stay apart;
// one that fits is kept, and a shortened name is its own name.
TEST(NameFromService, ElementsTooLongForAFileNameAreShortenedApartKeepingTheirType) {
  const std::string stem(300, 'r');
  // The limit falls inside the first "\xc3\xa9".
  std::string accented = std::string(233, 'a');
  for (int i = 0; i < 10; ++i) accented += "\xc3\xa9";
  accented += ".pdf";
  const std::string exact(255, 'x');
  struct Case {
    std::string name;
    std::string kept;  // the start a shortened element keeps, "" when it is kept whole
    std::string ext;
  } cases[] = {
      {"logs/" + stem + ".txt", "logs/" + std::string(234, 'r'), ".txt"},
      {stem + ".tar.gz", std::string(235, 'r'), ".gz"},
      {stem, std::string(238, 'r'), ""},
      // An "extension" too long to be one is part of the name.
      {"a." + stem, "a." + std::string(236, 'r'), ""},
      {"." + stem, "." + std::string(237, 'r'), ""},
      {accented, std::string(233, 'a'), ".pdf"},
      {exact, "", ""},
      {"dir/" + exact + "/" + stem + ".log", "dir/" + exact + "/" + std::string(234, 'r'), ".log"},
  };
  std::set<std::string> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    auto got = NameFromService(c.name);
    ASSERT_TRUE(got.ok()) << got.err().Error();
    if (c.kept.empty()) {
      EXPECT_EQ(*got, c.name);
      continue;
    }
    const std::string last = got->substr(got->rfind('/') + 1);
    EXPECT_LE(last.size(), kMaxNameBytes);
    ASSERT_TRUE(got->starts_with(c.kept + "~")) << *got;
    EXPECT_TRUE(got->ends_with(c.ext)) << *got;
    EXPECT_EQ(got->size(), c.kept.size() + 17 + c.ext.size()) << *got;
    EXPECT_TRUE(support::IsValidUTF8(*got));
    EXPECT_EQ(NameFromService(*got).value(), *got) << "a shortened name is its own name";
    EXPECT_TRUE(seen.insert(*got).second);
  }
  // Alike for their first 300 bytes, and still two files.
  auto one = NameFromService(stem + "-one.txt");
  auto two = NameFromService(stem + "-two.txt");
  ASSERT_TRUE(one.ok() && two.ok());
  EXPECT_NE(*one, *two);
  EXPECT_EQ(*one, NameFromService(stem + "-one.txt").value()) << "the same name each time";
}

}  // namespace
}  // namespace quorvex::fileutils
