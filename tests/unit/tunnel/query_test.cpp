#include <random>
#include <string>

#include <gtest/gtest.h>

#include "tunnel/query/query.h"

namespace quorvex::query {
namespace {

FilterSubject Subject(std::string type, std::string testName, std::string suiteName = "",
                      std::vector<std::string> annotations = {}) {
  FilterSubject s;
  s.Type = std::move(type);
  s.TestName = std::move(testName);
  s.SuiteName = std::move(suiteName);
  s.Annotations = std::move(annotations);
  return s;
}

FilterSubject Fn(std::string name, std::vector<std::string> annotations = {}) {
  return Subject("test_function", std::move(name), "", std::move(annotations));
}

FilterSubject SuiteNode(std::string name) {
  return Subject("suite", "", std::move(name));
}

bool Eval(const std::string& text, FilterSubject subject) {
  auto tree = Parse(text);
  EXPECT_TRUE(tree.ok()) << text << ": " << (tree.ok() ? "" : tree.err().Error());
  if (!tree.ok()) return false;
  return EvalNode(tree->Root, subject);
}

std::string ErrorOf(const std::string& text) {
  auto tree = Parse(text);
  return tree.ok() ? "<parsed>" : tree.err().Error();
}

struct EvalCase {
  std::string query;
  FilterSubject subject;
  bool want;
};

TEST(QueryEval, Table) {
  const std::vector<EvalCase> cases = {
      // Case-blind substring tests.
      {"testName=Login", Fn("userLoginTest"), true},
      {"testName=login", Fn("checkout"), false},
      {"testName!=login", Fn("checkout"), true},
      {"testName!=LOGIN", Fn("userLoginTest"), false},
      {"annotation!=slow", Fn("t"), true},
      {"annotation=smoke", Fn("t", {"Regression", "SmokeSuite"}), true},
      {"annotation!=smoke", Fn("t", {"Regression", "SmokeSuite"}), false},
      {"annotation=smoke", Fn("t", {"Regression"}), false},
      // The suite field decides suites and lets test functions through,
      // unless or-mode is on.
      {"suite=payments", SuiteNode("Payments-API"), true},
      {"suite!=payments", SuiteNode("Payments-API"), false},
      {"suite=payments", Fn("t"), true},
      {"annotation=x or suite=payments", Fn("t"), false},
      // Fields that do not apply: true, false once or-mode is on.
      {"testName=a", SuiteNode("s"), true},
      {"testName!=a", SuiteNode("s"), true},
      {"testName!=a or annotation!=zzz", SuiteNode("s"), false},
      {"annotation=zzz or testName!=a", SuiteNode("s"), true},
      {"TESTNAME=a", Fn("zzz"), true},
      {"owner=a or testName=zzz", Fn("abc"), false},
      // Other subject types.
      {"testName=a", Subject("class", "a"), false},
      {"testName!=a", Subject("class", "a"), true},
      // Chains combine the result so far with the next comparison.
      {"testName=x and testName=a and testName=b", Fn("ab"), false},
      {"testName=a and testName=b and testName=c", Fn("abc"), true},
      {"testName=x or testName=y or testName=z", Fn("y1"), true},
      {"testName=x or testName=y or testName=z", Fn("q"), false},
      {"testName=x and testName=y or testName=q", Fn("q"), true},
      {"testName=q or testName=x and testName=y", Fn("q"), false},
      {"testName=a OR testName=b", Fn("b"), true},
      {"testName=a AnD testName=b", Fn("ab"), true},
      // Brackets hold one comparison and do not group.
      {"(testName=a) and (testName=b)", Fn("ab"), true},
      {"(testName=a) and (testName=b)", Fn("a"), false},
      // A suite comparison on a suite decides an "or" chain.
      {"suite=pay or testName=zzz", SuiteNode("payments"), true},
      {"testName=zzz or suite=nope", SuiteNode("payments"), false},
      {"suite=nope or testName=zzz", SuiteNode("payments"), false},
      // Side by side reads as "and".
      {"testName=a testName=b", Fn("ab"), true},
      {"testName=a testName=b", Fn("a"), false},
      {"  testName = a\n\tand annotation != slow ", Fn("xa"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(c.query, c.subject), c.want) << c.query;
  }
}

TEST(QueryEval, OrModeStaysOnTheSubject) {
  auto tree = Parse("testName=a or owner=me");
  ASSERT_TRUE(tree.ok());
  FilterSubject subject = Fn("a");
  EXPECT_TRUE(EvalNode(tree->Root, subject));
  EXPECT_EQ(subject.Mode, "or");
  FilterSubject suite = SuiteNode("payments");
  auto suiteTree = Parse("suite=pay");
  ASSERT_TRUE(suiteTree.ok());
  EXPECT_TRUE(EvalNode(suiteTree->Root, suite));
  EXPECT_TRUE(suite.SuiteDecided);
}

TEST(QueryParse, TreeShape) {
  auto tree = Parse("testName=a and suite=b or annotation=c");
  ASSERT_TRUE(tree.ok());
  std::vector<std::string> top;
  for (const Node* n = tree->Root; n; n = n->Next) {
    if (!n->Operator.empty()) {
      top.push_back(n->Operator);
      continue;
    }
    std::string group;
    for (const Node* d = n->Down; d; d = d->Next) group += d->Value.empty() ? d->Operator : d->Value;
    top.push_back(group);
  }
  EXPECT_EQ(top, (std::vector<std::string>{"(testName=a)", "and", "(suite=b)", "or", "(annotation=c)"}));
}

TEST(QueryParse, ErrorTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\nparse error near Unknown (line 1 symbol 1 - line 1 symbol 1):\n\"\"\n"},
      {"testName=", "\nparse error near Equal (line 1 symbol 9 - line 1 symbol 10):\n\"=\"\n"},
      {"testName=a and", "\nparse error near And (line 1 symbol 12 - line 1 symbol 15):\n\"and\"\n"},
      {"suite=com.example", "\nparse error near PegText (line 1 symbol 7 - line 1 symbol 10):\n\"com\"\n"},
      {"(testName=a) and (testName=b) ",
       "\nparse error near Primary (line 1 symbol 18 - line 1 symbol 30):\n\"(testName=b)\"\n"},
      // A line feed has column 0 on the line it starts.
      {"testName=a\n\n(", "\nparse error near Spacing (line 2 symbol 0 - line 3 symbol 1):\n\"\\n\\n\"\n"},
      {"testName=a\nand\n", "\nparse error near Spacing (line 3 symbol 0 - line 3 symbol 1):\n\"\\n\"\n"},
      {"testName=a and\ttestName=é", "\nparse error near Equal (line 1 symbol 24 - line 1 symbol 25):\n\"=\"\n"},
      {"( testName=a)", "\nparse error near Unknown (line 1 symbol 1 - line 1 symbol 1):\n\"\"\n"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ErrorOf(text), want) << text;
}

TEST(QueryParse, AcceptsAndRefuses) {
  for (const char* good :
       {"testName=a", "testName=a and testName=b ", "(testName=a) and (testName=b)", "(testName=a)   and testName=b",
        "testName=a OR testName=b", "a-b_9=C-d_0", "testName=a andannotation=b", " \n testName=a"}) {
    EXPECT_TRUE(Parse(good).ok()) << good;
  }
  for (const char* bad : {"", "testName=", "testName=a and", "suite=com.example", "( testName=a)", "testName==a",
                          "(testName=a and testName=b)", "testName=\"a\"", "=a"}) {
    EXPECT_FALSE(Parse(bad).ok()) << bad;
  }
}

// A long query parses and evaluates without deep recursion.
TEST(QueryParse, FiftyThousandComparisons) {
  std::string text = "testName=a";
  for (int i = 1; i < 50000; ++i) text += i % 2 ? " and testName=a" : " or testName=b";
  auto tree = Parse(text);
  ASSERT_TRUE(tree.ok());
  FilterSubject subject = Fn("ab");
  EXPECT_TRUE(EvalNode(tree->Root, subject));
  std::string sideBySide;
  for (int i = 0; i < 50000; ++i) sideBySide += "(testName=a)";
  ASSERT_TRUE(Parse(sideBySide).ok());
}

TEST(QueryParse, RandomTextsNeverCrash) {
  std::mt19937 rng(29);
  const std::string alphabet = "ab=!() \t\n\rANDORandor_-09.\"\xc3\xa9";
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int len = static_cast<int>(rng() % 40);
    for (int i = 0; i < len; ++i) text += alphabet[rng() % alphabet.size()];
    auto tree = Parse(text);
    if (tree.ok()) {
      FilterSubject subject = Fn("ab", {"x"});
      (void)EvalNode(tree->Root, subject);
    } else {
      EXPECT_EQ(tree.err().Error().rfind("\nparse error near ", 0), 0u) << text;
    }
  }
}

}  // namespace
}  // namespace quorvex::query
