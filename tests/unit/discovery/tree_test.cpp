/*
 * Tests the tree of discovered nodes. Clean rewrites each request ID into a slash-joined path
 * through its ancestors' IDs and drops branches that hold no tests. Parse and Document then sort
 * the cleaned tree into suites, classes, methods and files lists. N and L build JSON in the key
 * order the encoder writes back, so the results are compared as exact strings.
 */
#include "discovery/testdiscoverer/tree.h"

#include <gtest/gtest.h>

#include "support/json_codec.h"

namespace quorvex::testdiscoverer {
namespace {

// A node as the engine writes it and as it is written back: keys in the
// record's order, empty request IDs left out, the lists it does not set null.
std::string N(const std::string& name, const std::string& type, const std::string& id,
              const std::string& children = "null") {
  // Key order is children, requestId, name, annotations, type, runson. An empty ID leaves out
  // requestId, and children defaults to null.
  return "{\"children\":" + children + (id.empty() ? "" : ",\"requestId\":\"" + id + "\"") + ",\"name\":\"" + name +
         "\",\"annotations\":null,\"type\":\"" + type + "\",\"runson\":null}";
}
std::string L(std::initializer_list<std::string> nodes) {
  std::string out = "[";
  // A size above 1 means a node is already after the bracket, so every node but the first is
  // preceded by a comma.
  for (const auto& n : nodes) out += (out.size() > 1 ? "," : "") + n;
  return out + "]";
}

// A decode error is recorded as a test failure, but whatever was read is still returned.
DiscoverResultV3 Read(const std::string& json) {
  DiscoverResultV3 nodes;
  EXPECT_FALSE(support::FromServiceJson(json, nodes)) << json;
  return nodes;
}

std::string Cleaned(const std::string& json) {
  DiscoverResultV3 nodes = Read(json);
  Clean(nodes);
  return support::ToJson(nodes);
}

// Clean runs before Parse, so the document carries the rewritten paths.
std::string DocumentOf(const std::string& json) {
  DiscoverResultV3 nodes = Read(json);
  Clean(nodes);
  DocumentLists lists;
  Parse(nodes, lists);
  return support::ToJson(Document(std::move(lists)));
}

TEST(TreeClean, RequestIDsBecomePathsAndNodesWithoutTestsGo) {
  struct Case {
    const char* what;
    std::string in, want;
  };
  // A util node counts as no test, so its file goes too; an empty children list is written back as
  // null. A node with an empty ID keeps it, and its children's paths restart from their own IDs,
  // so b under a becomes a/b. Suite-type leaves are kept, while empty folder and file leaves are
  // dropped.
  const Case cases[] = {
      {"a chain keeps its nodes; a file holding only a util node goes",
       L({N("proj", "project", "p",
            L({N("f", "file", "f", L({N("t", "test_function", "1", "[]")})),
               N("g", "file", "g", L({N("u", "util", "2")}))}))}),
       L({N("proj", "project", "p", L({N("f", "file", "p/f", L({N("t", "test_function", "p/f/1")}))}))})},
      {"an empty request ID starts the path afresh",
       L({N("root", "folder", "", L({N("x", "test_function", "a", L({N("y", "suiteMethod", "b")}))}))}),
       L({N("root", "folder", "", L({N("x", "test_function", "a", L({N("y", "suiteMethod", "a/b")}))}))})},
      {"every kept type survives as a leaf",
       L({N("a", "suite", "1"), N("b", "suiteClass", "2"), N("c", "suiteMethod", "3"), N("d", "suitePackage", "4"),
          N("e", "folder", "5", "[]"), N("f", "file", "6")}),
       L({N("a", "suite", "1"), N("b", "suiteClass", "2"), N("c", "suiteMethod", "3"), N("d", "suitePackage", "4")})},
      {"nothing kept", L({N("f", "file", "6", L({N("u", "util", "7")}))}), "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Cleaned(c.in), c.want) << c.what;
}

// Lists present in the input keep their form, so empty arrays stay empty. Missing children and
// annotations are written as null. Optional fields such as enabled and test_framework appear only
// when given. Each runson entry gains empty browser and version.
TEST(TreeClean, ListsTheEngineWroteKeepTheirFormAndOptionalSwitchesStayAbsent) {
  const std::string in =
      R"([{"children":[],"requestId":"1","name":"t","annotations":[],"type":"test_function",)"
      R"("suites":[{"suiteName":"s","enabled":false}],"enabled":false,"runson":[]},)"
      R"({"requestId":"2","name":"u","type":"test_function","test_framework":"junit5","runson":[{"os":"win"}]}])";
  EXPECT_EQ(Cleaned(in), R"([{"children":null,"requestId":"1","name":"t","annotations":[],"type":"test_function",)"
                         R"("suites":[{"suiteName":"s","enabled":false}],"enabled":false,"runson":[]},)"
                         R"({"children":null,"requestId":"2","name":"u","annotations":null,"type":"test_function",)"
                         R"("test_framework":"junit5","runson":[{"os":"win","browser":"","version":""}]}])");
}

// The classes list cuts the suite tree below suiteClass, and the methods list cuts it below
// suiteMethod. A tree without suites puts each file under the top-level node into files.
TEST(TreeDocument, EachTopLevelNodeFeedsTheListsItsShapeSelects) {
  const std::string suiteTree =
      N("proj", "project", "p",
        L({N("S", "suite", "s",
             L({N("C", "suiteClass", "c",
                  L({N("M", "suiteMethod", "m",
                       L({N("T1", "test_function", "1"), N("T2", "test_function", "2")}))}))}))}));
  const std::string fileTree =
      N("proj", "project", "p", L({N("a.js", "file", "a", L({N("t", "test_function", "1")})), N("b", "suite", "")}));
  struct Case {
    const char* what;
    std::string in, want;
  };
  // In the file-tree case the suite node b has no tests below it, so only a.js appears in suites.
  // Leaves that name suites only in a suites field, with no suite node and no IDs, add nothing.
  const Case cases[] = {
      {"no suite and no suite entries: the top-level node's children are files",
       L({N("proj", "project", "p",
            L({N("a.js", "file", "a", L({N("t", "test_function", "1")})),
               N("b.js", "file", "b", L({N("u", "test_function", "2")}))}))}),
       R"([{"suites":null},{"classes":null},{"methods":null},{"files":[)" +
           N("a.js", "file", "p/a", L({N("t", "test_function", "p/a/1")})) + "," +
           N("b.js", "file", "p/b", L({N("u", "test_function", "p/b/2")})) + "]}]"},
      {"a suite tree gives its test-function, class and method paths", L({suiteTree}),
       R"([{"suites":[)" +
           N("proj", "project", "p",
             L({N(
                 "S", "suite", "p/s",
                 L({N("C", "suiteClass", "p/s/c",
                      L({N("M", "suiteMethod", "p/s/c/m",
                           L({N("T1", "test_function", "p/s/c/m/1"), N("T2", "test_function", "p/s/c/m/2")}))}))}))})) +
           R"(]},{"classes":[)" +
           N("proj", "project", "p", L({N("S", "suite", "p/s", L({N("C", "suiteClass", "p/s/c")}))})) +
           R"(]},{"methods":[)" +
           N("proj", "project", "p",
             L({N("S", "suite", "p/s", L({N("C", "suiteClass", "p/s/c", L({N("M", "suiteMethod", "p/s/c/m")}))}))})) +
           "]},{\"files\":null}]"},
      {"a suite anywhere below keeps the tree out of the files; a lone suite has no test functions", L({fileTree}),
       R"([{"suites":[)" +
           N("proj", "project", "p", L({N("a.js", "file", "p/a", L({N("t", "test_function", "p/a/1")}))})) +
           R"(]},{"classes":null},{"methods":null},{"files":null}])"},
      {"leaves naming suites without a suite node give nothing",
       R"([{"name":"proj","type":"project","children":[{"name":"t","type":"test_function","suites":[{"suiteName":"s"}]}]}])",
       R"([{"suites":null},{"classes":null},{"methods":null},{"files":null}])"},
      {"everything dropped by the clean-up", L({N("f", "file", "6", L({N("u", "util", "7")}))}),
       R"([{"suites":null},{"classes":null},{"methods":null},{"files":null}])"},
  };
  for (const Case& c : cases) EXPECT_EQ(DocumentOf(c.in), c.want) << c.what;
}

}  // namespace
}  // namespace quorvex::testdiscoverer
