#include "support/substitutions.h"

#include <gtest/gtest.h>

namespace quorvex::support {
namespace {

TEST(Substitutions, ValuesAreWrittenBackAsTheirReferences) {
  Substitutions values;
  values.Add("hunter2", "${PASS}");
  values.Add("hunter2-long", "${LONG}");  // holds the shorter one: the longer wins where both match
  values.Add("ab", "${SHORT}");           // too short to be told from any word
  values.Add("${SAME}", "${SAME}");
  values.Add("abc", "${A}");
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"no value here", "no value here"},
      {"stat /p/hunter2.json: missing", "stat /p/${PASS}.json: missing"},
      {"hunter2hunter2", "${PASS}${PASS}"},
      {"x hunter2-long y", "x ${LONG} y"},
      {"ab and abc", "ab and ${A}"},
      {"${SAME}", "${SAME}"},
  };
  for (const auto& c : cases) EXPECT_EQ(values.Restore(c.text), c.want) << c.text;
}

TEST(Substitutions, AReferenceWrittenBackIsNotSearchedAgain) {
  Substitutions values;
  values.Add("secret", "${KEY}");
  values.Add("{KEY}", "${OTHER}");  // a value that a written-back reference holds
  EXPECT_EQ(values.Restore("secret {KEY}"), "${KEY} ${OTHER}");
}

TEST(Substitutions, ALaterReferenceReplacesTheEarlierAndClearForgetsAll) {
  Substitutions values;
  values.Add("hunter2", "${A}");
  values.Add("hunter2", "${B}");
  EXPECT_EQ(values.Restore("hunter2"), "${B}");
  values.Clear();
  EXPECT_EQ(values.Restore("hunter2"), "hunter2");
}

}  // namespace
}  // namespace quorvex::support
