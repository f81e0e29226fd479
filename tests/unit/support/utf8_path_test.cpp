#include <gtest/gtest.h>

#include <string>

#include "support/utf8_path.h"

namespace quorvex::support {
namespace {

// Names a plain char path would turn into other bytes on Windows: a Latin-1
// letter, one outside Latin-1, one above U+FFFF (a surrogate pair in UTF-16)
// and the replacement character.
TEST(Utf8Path, KeepsEveryNameAsWritten) {
  for (const std::string name :
       {"caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "g\xF0\x9F\x98\x80", "stage ab\xEF\xBF\xBD"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Utf8Path(name).string(), name);
    EXPECT_EQ(Utf8Path(name).filename().string(), name);
  }
}

TEST(Utf8Path, JoinedNamesStayUtf8) {
  const std::string folder = "r\xC3\xA9sultats";
  const std::string file = "\xF0\x9F\x98\x80.log";
  const std::filesystem::path joined = Utf8Path(folder) / Utf8Path(file);
  EXPECT_EQ(joined.filename().string(), file);
  EXPECT_EQ(joined.parent_path().string(), folder);
  EXPECT_EQ(joined.generic_string(), folder + "/" + file);
}

}  // namespace
}  // namespace quorvex::support
