// The one name of a file made from the service's text: control and
// bidirectional characters replaced everywhere, Windows' own rules (drives,
// devices, trailing dots and blanks) applied only where they mean something.
#include <gtest/gtest.h>

#include <string>

#include "common/system_forms.h"
#include "foundation/fileutils/fileutils.h"

namespace quorvex::fileutils {
namespace {

using testing::kWindows;

TEST(NameFromService, ControlAndBidirectionalCharactersBecomeDashes) {
  const std::pair<std::string, std::string> cases[] = {
      {"logs/run.txt", "logs/run.txt"},
      {"esc\x1b]0;t\x07.txt", "esc-]0;t-.txt"},
      {"line\nbreak\r.txt", "line-break-.txt"},
      {"bidi\xe2\x80\xaetxt.exe", "bidi-txt.exe"},
      {"c1\xc2\x9b/x\xe2\x81\xa6y", "c1-/x-y"},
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

}  // namespace
}  // namespace quorvex::fileutils
