// Parsing and evaluating filter queries (Google Benchmark). "items" are
// queries parsed, and test or suite nodes on which a whole query was
// evaluated.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tunnel/query/query.h"

namespace {

using quorvex::query::FilterSubject;

// Five clauses joined by both "and" and "or"; the eval benchmark and the first parse case both use
// this one query.
const char* kFiveClauses =
    "testName=login and annotation=smoke or suite=payments and testName!=slow or annotation=regression";

// Builds 1024 subjects; each index that is a multiple of 7 becomes a suite "Payments-API-<i>", and
// the rest become test functions. For example, i=3 gives test "PaymentsRefund3" with annotations
// Test, Regression and Owner-3, because 3%5 picks the fourth name and 3%3 is zero.
std::vector<FilterSubject> Subjects() {
  std::vector<FilterSubject> out;
  const char* names[] = {"userLoginTest", "checkoutFlow", "logoutWorks", "PaymentsRefund", "slowSearch"};
  for (int i = 0; i < 1024; ++i) {
    FilterSubject s;
    if (i % 7 == 0) {
      s.Type = "suite";
      s.SuiteName = std::string("Payments-API-") + std::to_string(i);
    } else {
      s.Type = "test_function";
      s.TestName = std::string(names[i % 5]) + std::to_string(i);
      s.Annotations = {"Test", i % 3 ? "Smoke" : "Regression", "Owner-" + std::to_string(i % 11)};
    }
    out.push_back(std::move(s));
  }
  return out;
}

void BM_EvalFiveClauseQuery(benchmark::State& state) {
  // The query is parsed once, outside the timed loop, so only evaluation is measured; a failed
  // parse skips the benchmark instead of timing nothing.
  auto tree = quorvex::query::Parse(kFiveClauses);
  if (!tree.ok()) {
    state.SkipWithError("the query does not parse");
    return;
  }
  std::vector<FilterSubject> subjects = Subjects();
  size_t i = 0;
  size_t kept = 0;
  for (auto _ : state) {
    // Masking with 1023 cycles through all 1024 subjects, which works only because that count is a
    // power of two.
    FilterSubject& s = subjects[i++ & 1023];
    // Clearing Mode and SuiteDecided makes each evaluation start from the same state, whatever an
    // earlier pass over this subject left in them.
    s.Mode.clear();
    s.SuiteDecided = false;
    kept += quorvex::query::EvalNode(tree->Root, s);
  }
  // Keeps the summed result alive so the evaluations are not dropped as unused.
  benchmark::DoNotOptimize(kept);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvalFiveClauseQuery);

void BM_ParseQuery(benchmark::State& state) {
  const std::vector<std::string> queries = {
      kFiveClauses,
      "testName=login",
      "(testName=a) and (annotation=smoke)",
      "suite=payments or annotation!=slow and testName=Checkout",
      "  testName = user-login_2 \n OR annotation = P1 and suite != legacy ",
  };
  size_t i = 0;
  for (auto _ : state) {
    // Rotates through the five queries in turn.
    auto tree = quorvex::query::Parse(queries[i++ % queries.size()]);
    benchmark::DoNotOptimize(tree.ok());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseQuery);

void BM_ParseFailure(benchmark::State& state) {
  for (auto _ : state) {
    auto tree = quorvex::query::Parse("testName=a and suite=com.example");
    // The error text is built only when parsing fails, so its cost is part of what this benchmark
    // times.
    benchmark::DoNotOptimize(tree.ok() ? std::string() : tree.err().Error());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseFailure);

}  // namespace

BENCHMARK_MAIN();
