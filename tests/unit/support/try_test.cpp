/*
 * Tests the QVX_TRY and QVX_TRY_ASSIGN macros in functions that return error or Result. Trace
 * records each step's name as it is evaluated, so a test can see where a helper stopped. The tests
 * compare the steps that ran and check, with SameError, the error each helper returned. They also
 * check, with As, that a typed error value passed up stays readable as its own type.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/same_error.h"
#include "support/result.h"

namespace quorvex::support {
namespace {

// An error type of its own, with an Error method; As<TryCoded> must still find it after QVX_TRY
// passes it up.
struct TryCoded {
  std::string code;
  std::string Error() const { return code; }
};

// Records which steps ran, so a test sees where a function stopped.
struct Trace {
  std::vector<std::string> steps;
  error Step(const std::string& name, error outcome) {
    steps.push_back(name);
    return outcome;
  }
  Result<int> Number(const std::string& name, Result<int> outcome) {
    steps.push_back(name);
    return outcome;
  }
};

// If first fails, "second" is never recorded; only when both succeed is "end" recorded and nullptr
// returned.
error TwoSteps(Trace& t, error first, error second) {
  QVX_TRY(t.Step("first", first));
  QVX_TRY(t.Step("second", second));
  t.steps.push_back("end");
  return nullptr;
}

TEST(Try, PassesTheVeryErrorUpAndStopsThere) {
  const error boom = New("boom");
  struct Case {
    error first, second;
    std::vector<std::string> steps;
    error want;
  } cases[] = {
      {nullptr, nullptr, {"first", "second", "end"}, nullptr},
      {boom, nullptr, {"first"}, boom},
      {nullptr, boom, {"first", "second"}, boom},
  };
  for (const auto& c : cases) {
    Trace t;
    error got = TwoSteps(t, c.first, c.second);
    EXPECT_EQ(t.steps, c.steps);
    EXPECT_TRUE(quorvex::testing::SameError(got, c.want)) << got.Error();
  }
}

// QVX_TRY accepts a Result<int> and drops its value. The test passes a TryCoded where an error is
// expected.
Result<std::string> DescribeSteps(Trace& t, Result<int> number, error typed) {
  QVX_TRY(t.Number("number", number));  // a Result whose value is not needed
  QVX_TRY(typed);
  return std::string("fine");
}

TEST(Try, WorksOnResultsAndInFunctionsReturningResults) {
  const error bad = New("bad number");
  Trace t;
  auto failed = DescribeSteps(t, bad, nullptr);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(quorvex::testing::SameError(failed.err(), bad));

  // t is reused, so its steps pile up across calls and are not checked here.
  auto coded = DescribeSteps(t, 1, TryCoded{"ERR::X"});
  ASSERT_FALSE(coded.ok());
  ASSERT_NE(As<TryCoded>(coded.err()), nullptr);  // the typed value travels unchanged
  EXPECT_EQ(As<TryCoded>(coded.err())->code, "ERR::X");

  auto good = DescribeSteps(t, 2, nullptr);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, "fine");
}

Result<std::unique_ptr<int>> Owned(int n) {
  if (n < 0) return New("negative");
  return std::make_unique<int>(n);
}

// QVX_TRY_ASSIGN can declare with auto or a named type; a failure of a returns before b is ever
// built.
Result<int> SumOfOwned(int a, int b, int& calls) {
  ++calls;
  QVX_TRY_ASSIGN(auto first, Owned(a));  // a move-only value is moved out
  QVX_TRY_ASSIGN(std::unique_ptr<int> second, Owned(b));
  return *first + *second;
}

TEST(TryAssign, DeclaresTheValueOrPassesTheErrorUp) {
  int calls = 0;
  auto sum = SumOfOwned(2, 3, calls);
  ASSERT_TRUE(sum.ok());
  EXPECT_EQ(*sum, 5);

  auto failed = SumOfOwned(2, -1, calls);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.err().Error(), "negative");
}

// out is set to -1 first, so the failing case shows that a failed assignment leaves it alone. The
// single recorded "once" shows that the expression is evaluated only once.
error AssignExisting(Trace& t, Result<int> outcome, int& out) {
  out = -1;
  QVX_TRY_ASSIGN(out, t.Number("once", std::move(outcome)));
  return nullptr;
}

TEST(TryAssign, AssignsAnExistingVariableAndEvaluatesOnce) {
  Trace t;
  int out = 0;
  EXPECT_FALSE(AssignExisting(t, 42, out));
  EXPECT_EQ(out, 42);
  EXPECT_EQ(t.steps, std::vector<std::string>{"once"});

  const error bad = New("bad");
  EXPECT_TRUE(quorvex::testing::SameError(AssignExisting(t, bad, out), bad));
  EXPECT_EQ(out, -1);  // left as it was
}

}  // namespace
}  // namespace quorvex::support
