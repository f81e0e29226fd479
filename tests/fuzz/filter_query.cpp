// The filter-query language: any text parses into a tree that evaluates on
// test and suite nodes without failing, or gives the parse error naming the
// furthest token.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tunnel/query/query.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = query::Parse(text);
  if (!tree.ok()) {
    if (tree.err().Error().rfind("\nparse error near ", 0) != 0) {
      std::fprintf(stderr, "invariant broken: a parse error names its token\n");
      std::abort();
    }
    return 0;
  }
  query::FilterSubject test;
  test.Type = "test_function";
  test.TestName = "userLoginTest";
  test.Annotations = {"Smoke", "slow"};
  query::FilterSubject suite;
  suite.Type = "suite";
  suite.SuiteName = "Payments-API";
  (void)query::EvalNode(tree->Root, test);
  (void)query::EvalNode(tree->Root, suite);
  return 0;
}
