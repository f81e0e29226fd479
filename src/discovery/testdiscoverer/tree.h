// The discovery tree that the execution engines write (folders, files,
// suites, classes, methods and test functions, each a TreeNode) and the
// records built from it: the discovery document, the environment scan and
// the body of the local API's filter route. All travel as JSON.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_codec.h"
#include "support/value.h"

namespace quorvex::testdiscoverer {

struct AnnotationArg {
  std::string Name;   // "name"
  std::string Value;  // "value"
};

struct Annotation {
  std::string AnnotationName;                                // "annotation_name"
  std::optional<std::vector<AnnotationArg>> AnnotationArgs;  // "annotation_args": null when absent
};

// A test suite that a node belongs to; every key left out when empty.
struct Suite {
  bool PreserveOrder = false;                             // "preserveOrder"
  std::string File;                                       // "file"
  std::map<std::string, support::Value> DependsOnGroups;  // "dependsOnGroups"
  std::string TestName;                                   // "testName"
  std::string SuiteName;                                  // "suiteName"
  std::optional<bool> Enabled;                            // "enabled"
  std::optional<bool> Runnable;                           // "runnable"
};

// One platform a node runs on.
struct RunConfig {
  std::string OS;       // "os"
  std::string Browser;  // "browser"
  std::string Version;  // "version"
};

// One node of the tree. Lists are written as they were read: null when the
// key was absent or null, [] when it was an empty list.
struct TreeNode {
  std::optional<std::vector<TreeNode>> Children;       // "children"
  std::string File;                                    // "file", left out when empty
  std::string RequestID;                               // "requestId", left out when empty
  std::string Name;                                    // "name"
  std::optional<std::vector<Annotation>> Annotations;  // "annotations"
  std::string Type;                                    // "type"
  std::string TestFramework;                           // "test_framework", left out when empty
  std::vector<Suite> Suites;                           // "suites", left out when empty
  std::optional<bool> Enabled;                         // "enabled", left out when absent
  std::optional<bool> Runnable;                        // "runnable", left out when absent
  std::optional<std::vector<RunConfig>> RunsOn;        // "runson"
};

// The engine's parse output: the top-level nodes.
using DiscoverResultV3 = std::vector<TreeNode>;

// The discovery document: {"suites"}, {"classes"}, {"methods"}, {"files"},
// each a list of trees (null when empty).
using DiscoveryRespV3 = std::vector<std::map<std::string, std::optional<std::vector<TreeNode>>>>;

// One place where a variable is set.
struct VarValue {
  std::string Filename;  // "filename"
  std::string Value;     // "value"
};

struct Vars {
  std::vector<VarValue> Values;  // "values"
  std::string Name;              // "name"
};

// The engine's environment scan.
struct Env {
  std::vector<Vars> EnvVars;       // "envVars"
  std::vector<Vars> PropertyVars;  // "propertyVars"
};

// The body of the filter route: the trees to filter and the query.
struct TestFilterRequest {
  std::optional<DiscoverResultV3> Input;  // "input"
  std::string Filter;                     // "filter"
};

// The node types the reshaping interprets; any other type (a folder, a file,
// a package) matters only through what lies below it.
inline constexpr std::string_view kTestFunction = "test_function";
inline constexpr std::string_view kSuite = "suite";
inline constexpr std::string_view kSuiteClass = "suiteClass";
inline constexpr std::string_view kSuiteMethod = "suiteMethod";
inline constexpr std::string_view kSuitePackage = "suitePackage";

// Reshapes the engine's tree in place: every request ID becomes the path of
// request IDs from its top-level node, joined by "/" (an empty ID starts the
// path afresh), and a node survives only when it is of one of the five types
// above or keeps a child. Children lists left empty become null.
void Clean(DiscoverResultV3& nodes);

// The four lists of the discovery document, each null while it has no entry.
struct DocumentLists {
  std::optional<std::vector<TreeNode>> suites, classes, methods, files;
};

// Appends each top-level node's contributions: a tree holding a suite gives
// its paths to the test functions, to the classes and to the methods; a tree
// without a suite whose leaves name no suites gives its children as files;
// anything else gives nothing.
void Parse(const DiscoverResultV3& nodes, DocumentLists& lists);

// {"suites"}, {"classes"}, {"methods"}, {"files"}, in this order.
DiscoveryRespV3 Document(DocumentLists lists);

}  // namespace quorvex::testdiscoverer

namespace quorvex::support::schema {

#define QVX_TREE_RECORD(R)                        \
  template <>                                     \
  struct RecordSchema<testdiscoverer::R> {        \
    static std::string_view Name() { return #R; } \
    static std::span<const FieldDesc> Fields();   \
  };

QVX_TREE_RECORD(AnnotationArg)
QVX_TREE_RECORD(Annotation)
QVX_TREE_RECORD(Suite)
QVX_TREE_RECORD(RunConfig)
QVX_TREE_RECORD(TreeNode)
QVX_TREE_RECORD(VarValue)
QVX_TREE_RECORD(Vars)
QVX_TREE_RECORD(Env)
QVX_TREE_RECORD(TestFilterRequest)

#undef QVX_TREE_RECORD

// A node counts its depth while it is decoded, so a tree nested beyond
// kMaxDiscoveryTreeDepth nodes fails before it can exhaust the stack.
template <>
struct JsonCodec<testdiscoverer::TreeNode> {
  static std::string TypeName() { return "TreeNode"; }
  static error FromJson(const Json& j, testdiscoverer::TreeNode& out, const DecodeContext& ctx);
  static void ToJson(const testdiscoverer::TreeNode& v, Json& out);
  static bool IsZeroJson(const testdiscoverer::TreeNode&) { return false; }
};

}  // namespace quorvex::support::schema
