#include "analyzer/pom/evaluate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analyzer/pom/exclusions.h"
#include "analyzer_test_support.h"
#include "common/fake_environment.h"

namespace quorvex::pom {
namespace {

using testing::FakeEnvironment;
using testing::RecordingAnalyzerLogger;

// A chain of properties p0 -> p1 -> ... -> p<last>, the last one "end".
Properties Chain(int last) {
  Properties props;
  for (int i = 0; i < last; ++i) props["p" + std::to_string(i)] = "${p" + std::to_string(i + 1) + "}";
  props["p" + std::to_string(last)] = "end";
  return props;
}

class PomEvaluateTest : public ::testing::Test {
 protected:
  std::vector<std::string> Warnings() const { return logger_.Messages(analysis::Level::Warn); }

  RecordingAnalyzerLogger logger_;
  FakeEnvironment env_{{{"E", "from-env"}, {"BRACED", "${b}"}}};
  Evaluator evaluator_{logger_, env_};
};

TEST_F(PomEvaluateTest, PlaceholdersTakePropertiesTheEnvironmentOrNothing) {
  const Properties props = {{"a", "1${b}"}, {"b", "2"}, {"spaced", "x"}};
  const std::pair<std::string, std::string> cases[] = {
      {"${a}-${env.E}-${missing}x", "12-from-env-x"},
      {"$${a}}", "$12}"},
      // Not a placeholder: a name holds no blank.
      {"${ spaced}", "${ spaced}"},
      // A value is written as it is: it is not read for placeholders again.
      {"${env.BRACED}${b}", "${b}2"},
      {"no placeholder", "no placeholder"},
  };
  const MapProperties source(props);
  Interpolation interpolation(evaluator_, source);
  for (const auto& [text, want] : cases) EXPECT_EQ(interpolation.Evaluate(text), want) << text;
  EXPECT_TRUE(Warnings().empty()) << ::testing::PrintToString(Warnings());
}

TEST_F(PomEvaluateTest, ATextThatReachesALoopIsEmptyAsAWholeWhateverWasEvaluatedBefore) {
  const std::string longTail(300, 'l');
  const Properties props = {
      {"v", "1.0"},
      {"x", "${y}"},
      {"y", "${z}"},
      {"z", "${x}"},
      {"w", "${x}"},
      {"s", "${s}"},
      {"a", "1-${b}"},
      {"b", "${a}-2"},
      {"c", "x${a}y"},
      {"d", "<${c}>"},
      {"ok", "${v}-${env.BRACED}"},
      {"long", "${long}" + longTail},
  };
  struct Case {
    std::string text, want, warning;  // no warning when empty
  };
  const std::string shownLong = ("${long}" + longTail).substr(0, 256) + "...";
  const std::vector<Case> cases = {
      {"${x}", "", "${y} -> ${z} -> ${x} -> ${x}"},
      {"${y}", "", "${z} -> ${x} -> ${y} -> ${y}"},
      // The value before the loop is no version anybody wrote.
      {"${v}${x}", "", "${y} -> ${z} -> ${x} -> ${x}"},
      {"a-${x}-b", "", "${y} -> ${z} -> ${x} -> ${x}"},
      // The way into the loop is named from its start.
      {"${w}", "", "${x} -> ${y} -> ${z} -> ${x} -> ${x}"},
      {"${s}", "", "${s} -> ${s}"},
      {"v${a}", "", "1-${b} -> ${a}-2 -> ${a}"},
      {"[${d}]", "", "<${c}> -> x${a}y -> 1-${b} -> ${a}-2 -> ${a}"},
      {"${long}", "", shownLong + " -> ${long}"},
      // An environment value is not read for placeholders: no loop.
      {"${ok}", "1.0-${b}", ""},
      {"${v}", "1.0", ""},
  };
  // Each text on its own, then all of them in turn one way and the other on
  // one interpolation, so that each meets what the others left known.
  std::vector<std::vector<size_t>> orders;
  for (size_t i = 0; i < cases.size(); ++i) orders.push_back({i});
  std::vector<size_t> forward(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) forward[i] = i;
  orders.push_back(forward);
  orders.emplace_back(forward.rbegin(), forward.rend());
  const MapProperties source(props);
  for (const auto& order : orders) {
    Interpolation interpolation(evaluator_, source);
    for (size_t i : order) {
      const Case& c = cases[i];
      const size_t before = Warnings().size();
      EXPECT_EQ(interpolation.Evaluate(c.text), c.want) << c.text;
      const auto warnings = Warnings();
      const std::vector<std::string> added(warnings.begin() + static_cast<std::ptrdiff_t>(before), warnings.end());
      const std::vector<std::string> want =
          c.warning.empty() ? std::vector<std::string>{}
                            : std::vector<std::string>{"Lopped properties were detected: " + c.warning};
      EXPECT_EQ(added, want) << c.text;
    }
  }
}

TEST_F(PomEvaluateTest, PropertiesThatNameOthersManyTimesOverAreWorkedOutOnce) {
  // Each level names both of the level below: written out, ${q60} would
  // take 2^60 look-ups.
  Properties props = {{"q0", "q"}, {"r0", ""}};
  for (int i = 1; i <= 60; ++i) {
    const std::string below = std::to_string(i - 1);
    props["q" + std::to_string(i)] = "${r" + below + "}${q" + below + "}${r" + below + "}";
    props["r" + std::to_string(i)] = "${r" + below + "}${r" + below + "}";
  }
  const MapProperties source(props);
  Interpolation interpolation(evaluator_, source);
  EXPECT_EQ(interpolation.Evaluate("<${q60}|${r60}>"), "<q|>");
  EXPECT_TRUE(Warnings().empty()) << ::testing::PrintToString(Warnings());
}

TEST_F(PomEvaluateTest, AValuePastTheByteLimitEndsTheEvaluationThatNamesIt) {
  Properties props = {{"d0", std::string(16, 'x')}};
  for (int i = 1; i <= 14; ++i) {
    const std::string below = "${d" + std::to_string(i - 1) + "}";
    props["d" + std::to_string(i)] = below + below;
  }
  props["holder"] = "h${d14}";
  const MapProperties source(props);
  Interpolation interpolation(evaluator_, source);
  EXPECT_EQ(interpolation.Evaluate("${d12}").size(), kMaxExpansionBytes);  // exactly at the limit
  for (const std::string text : {"a${d13}b", "${holder}", "a${d13}b"}) {
    EXPECT_EQ(interpolation.Evaluate(text), "") << text;
  }
  EXPECT_EQ(interpolation.Evaluate("a${d2}b"), "a" + std::string(64, 'x') + "b");
  const auto warnings = Warnings();
  ASSERT_EQ(warnings.size(), 3u) << ::testing::PrintToString(warnings);
  EXPECT_EQ(warnings[0], "Property expansion grows past 65536 bytes: ${d12}");
  EXPECT_EQ(warnings[1], "Property expansion grows past 65536 bytes: ${d13}");
}

TEST_F(PomEvaluateTest, TheDepthLimitHoldsWhateverWasEvaluatedBefore) {
  // p7 ... p70 are 64 levels; p6 one more.
  const Properties props = Chain(70);
  const std::vector<std::vector<std::string>> orders = {{"p0", "p7", "p6", "p7"}, {"p7", "p6", "p0", "p7"}};
  for (const auto& order : orders) {
    const MapProperties source(props);
    Interpolation interpolation(evaluator_, source);
    for (const auto& name : order) {
      EXPECT_EQ(interpolation.Evaluate("${" + name + "}"), name == "p7" ? "end" : "") << name;
    }
  }
  const auto warnings = Warnings();
  EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                          [](const std::string& w) {
                            return w.starts_with("Property expansion nests deeper than 64 properties: ");
                          }),
            4)
      << ::testing::PrintToString(warnings);
}

TEST(PomExclusionsTest, PatternsLeaveOutByNameOrWildcard) {
  struct Case {
    std::vector<std::string> patterns;
    std::string group, artifact;
    bool excluded;
  };
  const Case cases[] = {
      {{}, "g", "a", false},
      {{"g:a"}, "g", "a", true},
      {{"g:a"}, "g", "b", false},
      {{"g:a"}, "h", "a", false},
      {{"g:*"}, "g", "anything", true},
      {{"g:*"}, "h", "a", false},
      {{"*:a"}, "any.group", "a", true},
      {{"*:*"}, "x", "y", true},
      {{"x:y", "g:*"}, "g", "z", true},
      // A pattern's group part ends at its first colon.
      {{"g:h:a"}, "g", "h:a", true},
      {{"g:h:*"}, "g", "h:a", false},
      {{"g:h:a"}, "g:h", "a", true},
      {{"g:*"}, "g:h", "a", false},
  };
  for (const auto& c : cases) {
    Exclusions set;
    for (const auto& pattern : c.patterns) set = set.With(pattern);
    EXPECT_EQ(set.Excludes(c.group, c.artifact), c.excluded)
        << ::testing::PrintToString(c.patterns) << " " << c.group << ":" << c.artifact;
  }
}

TEST(PomExclusionsTest, ASetMadeFromAnotherLeavesItAsItWas) {
  Exclusions base;
  for (int i = 0; i < 1000; ++i) base = base.With("g:a" + std::to_string(i));
  const Exclusions more = base.With("*:extra");
  EXPECT_TRUE(more.Excludes("z", "extra"));
  EXPECT_FALSE(base.Excludes("z", "extra"));
  for (int i = 0; i < 1000; i += 37) {
    EXPECT_TRUE(base.Excludes("g", "a" + std::to_string(i))) << i;
    EXPECT_TRUE(more.Excludes("g", "a" + std::to_string(i))) << i;
  }
  EXPECT_FALSE(more.Excludes("g", "a1000"));
}

}  // namespace
}  // namespace quorvex::pom
