// Readers of outside input stop at their caps with a clear error: YAML alias
// cycles and expansions, nesting in YAML and JSON, duplicate keys.
#include <gtest/gtest.h>

#include <string>

#include "support/input_limits.h"
#include "support/json_codec.h"
#include "support/yaml_codec.h"
#include "support/yaml_reader.h"

namespace quorvex::support {
namespace {

// "a: &a [x, x, ...]" and eight more levels that each repeat the one before
// nine times: 9^9 nodes from a few hundred bytes.
std::string NineFoldAliases() {
  std::string doc = "a: &a [x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'i'; ++level) {
    const char prev = static_cast<char>(level - 1);
    doc += std::string(1, level) + ": &" + level + " [";
    for (int i = 0; i < 9; ++i) doc += std::string(i ? ", " : "") + "*" + prev;
    doc += "]\n";
  }
  return doc;
}

std::string Nested(int depth, std::string_view open, std::string_view close, std::string_view inner = "1") {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(InputLimits, YamlAliasesThatLoopOrExplodeAreRefusedByLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"a: &a [*a]\n", "yaml: line 1: alias *a refers to a node that contains it"},
      {"vars:\n  x: &x\n    y: [1, *x]\n", "yaml: line 3: alias *x refers to a node that contains it"},
      {"m: &m {<<: *m}\n", "yaml: line 1: alias *m refers to a node that contains it"},
      {NineFoldAliases(), "yaml: line 7: the document expands to more than 1000000 nodes (alias expansion limit)"},
  };
  for (const auto& [doc, want] : cases) {
    auto got = ParseYaml(doc);
    ASSERT_FALSE(got.ok()) << doc;
    EXPECT_EQ(got.err().Error(), want);
    EXPECT_NE(As<InputLimitError>(got.err()), nullptr) << "a breached cap, not a malformed file";
  }
  // Aliases that stay within the caps still read.
  auto fine = ParseYaml("a: &a [1, 2]\nb: [*a, *a]\n");
  ASSERT_TRUE(fine.ok()) << fine.err().Error();
  EXPECT_EQ(fine->Find("b")->AsList().size(), 2u);
}

TEST(InputLimits, NestingIsCappedInYamlAndJson) {
  // Deep through aliases: each level doubles nothing but goes one deeper.
  std::string viaAliases = "l0: &l0 [x]\n";
  for (int i = 1; i <= 600; ++i) {
    viaAliases += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [*l" + std::to_string(i - 1) + "]\n";
  }
  auto aliased = ParseYaml(viaAliases);
  ASSERT_FALSE(aliased.ok());
  EXPECT_EQ(aliased.err().Error(),
            "yaml: line 511: the document nests deeper than 512 levels through its aliases (depth limit)");

  // Written out, the levels name the line where the cap is passed.
  std::string blocks;
  for (int i = 0; i < 600; ++i) blocks += std::string(static_cast<size_t>(i), ' ') + "k:\n";
  const std::pair<std::string, std::string> direct[] = {
      {Nested(5000, "[", "]"), "yaml: line 1: the document nests deeper than 512 levels (depth limit)"},
      {blocks, "yaml: line 513: the document nests deeper than 512 levels (depth limit)"},
  };
  for (const auto& [doc, want] : direct) {
    auto got = ParseYaml(doc);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.err().Error(), want);
    EXPECT_NE(As<InputLimitError>(got.err()), nullptr);
  }

  Value v;
  auto json = FromServiceJson(Nested(20000, "[", "]"), v);
  ASSERT_TRUE(json);
  EXPECT_EQ(json.Error(), "invalid JSON: the document nests deeper than 512 levels");
  EXPECT_TRUE(FromServiceJson(Nested(kMaxNestingDepth, "{\"a\":", "}"), v) == nullptr);
  EXPECT_TRUE(FromServiceJson(Nested(kMaxNestingDepth + 1, "{\"a\":", "}"), v));
  // Brackets inside texts are no nesting.
  EXPECT_TRUE(FromServiceJson("[\"" + std::string(5000, '[') + "\\\"\"]", v) == nullptr);
}

// Many nodes written out are no aliases repeating: the message names the
// node limit and the line where it was passed.
TEST(InputLimits, ADocumentOfTooManyNodesNamesTheNodeLimitAndItsLine) {
  std::string list;
  for (int i = 0; i < 1'100'000; ++i) list += "- 1\n";
  auto got = ParseYaml(list);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.err().Error(), "yaml: line 1000000: the document holds more than 1000000 nodes (node limit)");
  EXPECT_NE(As<InputLimitError>(got.err()), nullptr);
}

TEST(InputLimits, DuplicateKeysOfOneMappingNameKeyAndLines) {
  auto dup = ParseYaml("a: 1\nb:\n  c: 1\n  c: 2\n");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.err().Error(), "yaml: line 4: mapping key \"c\" already defined at line 3");
  EXPECT_EQ(As<InputLimitError>(dup.err()), nullptr) << "a malformed file, not a breached cap";
  // The same key in different mappings, and merge keys, are fine.
  EXPECT_TRUE(ParseYaml("a: {c: 1}\nb: {c: 1}\nd: &d {x: 1}\ne: {<<: *d, y: 2}\n").ok());
}

TEST(InputLimits, JsonSyntaxErrorsNeverQuoteTheDocument) {
  Value v;
  auto err = FromServiceJson("{\"key\": s3cretvalue}", v);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Error().rfind("invalid JSON: parse error at line 1, column 9", 0), 0u) << err.Error();
  EXPECT_EQ(err.Error().find("s3cret"), std::string::npos) << err.Error();
}

TEST(InputLimits, ATaggedEmptyNullReadsAsNull) {
  auto doc = ParseYaml("a: !!null \"\"\nb: !!null ''\n");
  ASSERT_TRUE(doc.ok()) << doc.err().Error();
  EXPECT_TRUE(doc->Find("a")->IsNull());
  std::vector<std::string> list{"kept"};
  std::optional<int64_t> number = 3;
  EXPECT_TRUE(FromYaml("!!null \"\"", list) == nullptr);
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(FromYaml("!!null ''", number) == nullptr);
  EXPECT_FALSE(number.has_value());
}

}  // namespace
}  // namespace quorvex::support
