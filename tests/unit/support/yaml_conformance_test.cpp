#include "common/test_paths.h"
#include "support/yaml_conformance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/input_limits.h"
#include "support/yaml_reader.h"

namespace quorvex::support {
namespace {

namespace fs = std::filesystem;

// The cases of the public YAML conformance suite that a job file can hold:
// every document the format refuses, and every accepted one-document file
// whose top is a mapping, with the JSON it means.
struct SuiteCase {
  std::string id;
  std::string name;
  std::string yaml;
  bool error = false;
  nlohmann::json json;
};

void PrintTo(const SuiteCase& c, std::ostream* os) {
  *os << c.id << " (" << c.name << ")";
}

std::vector<SuiteCase> LoadCases() {
  std::ifstream in(fs::path(quorvex::testing::SourceDir()) / "tests/fixtures/yaml-test-suite/cases.json",
                   std::ios::binary);
  std::vector<SuiteCase> cases;
  for (const auto& item : nlohmann::json::parse(in)) {
    SuiteCase c;
    c.id = item.at("id");
    c.name = item.at("name");
    c.yaml = item.at("yaml");
    c.error = item.value("error", false);
    if (!c.error) c.json = item.at("json");
    cases.push_back(std::move(c));
  }
  return cases;
}

// Where the two differ, as a path into the document; empty when equal.
// Numbers compare by value (the suite writes 1.0 where YAML has 1.0e+0).
std::string Difference(const Value& got, const nlohmann::json& want, const std::string& at = "$") {
  switch (want.type()) {
    case nlohmann::json::value_t::null: return got.IsNull() ? "" : at;
    case nlohmann::json::value_t::boolean: return got.IsBool() && got.AsBool() == want.get<bool>() ? "" : at;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: {
      const double w = want.get<double>();
      if (got.kind() == Value::Kind::Int) return static_cast<double>(got.AsInt()) == w ? "" : at;
      if (got.kind() == Value::Kind::Float) return got.AsFloat() == w ? "" : at;
      return at;
    }
    case nlohmann::json::value_t::string: return got.IsString() && got.AsString() == want.get<std::string>() ? "" : at;
    case nlohmann::json::value_t::array: {
      if (got.kind() != Value::Kind::List || got.AsList().size() != want.size()) return at;
      for (size_t i = 0; i < want.size(); ++i) {
        if (auto d = Difference(got.AsList()[i], want[i], at + "[" + std::to_string(i) + "]"); !d.empty()) return d;
      }
      return "";
    }
    case nlohmann::json::value_t::object: {
      if (got.kind() != Value::Kind::Map || got.AsMap().size() != want.size()) return at;
      for (const auto& [key, value] : want.items()) {
        auto it = got.AsMap().find(key);
        if (it == got.AsMap().end()) return at + "." + key;
        if (auto d = Difference(it->second, value, at + "." + key); !d.empty()) return d;
      }
      return "";
    }
    default: return at;
  }
}

class YamlSuite : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(YamlSuite, ReadsAsTheFormatMeansIt) {
  const SuiteCase& c = GetParam();
  auto parsed = ParseYaml(c.yaml);
  if (c.error) {
    ASSERT_FALSE(parsed.ok()) << "accepted a document the format refuses:\n" << c.yaml;
    EXPECT_TRUE(parsed.err().Error().starts_with("yaml: line ")) << parsed.err().Error();
    return;
  }
  ASSERT_TRUE(parsed.ok()) << parsed.err().Error() << "\n" << c.yaml;
  EXPECT_EQ(Difference(*parsed, c.json), "") << c.yaml;
}

INSTANTIATE_TEST_SUITE_P(Cases, YamlSuite, ::testing::ValuesIn(LoadCases()),
                         [](const ::testing::TestParamInfo<SuiteCase>& info) {
                           std::string name = (info.param.error ? "Error_" : "Valid_") + info.param.id;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Faults found in job files, each with the line the refusal must name.
TEST(YamlConformance, RefusalsNameTheLine) {
  const struct {
    const char* text;
    int line;
  } cases[] = {
      {"version: \"0.1\"\nretryOnFailure true\nconcurrency: 2\n", 2},
      {"runson: linux\nlabels: \"abc\n", 2},
      {"a: 1\nb: \"value\"# x\n", 2},
      {"a:\n  - x\n - y\n", 3},
      {"a: 1\n---\nb: [1\n", 4},  // the bracket is missing where the text ends
      // Bytes that are not UTF-8, once in a directive the reader used to
      // loop on for ever.
      {"%u\xff\xff\x01.n\nbase: 1\n", 1},
      {"a: 1\nb: caf\xe9\n", 2},
      // The reader leaked a quoted scalar's text when the stream then ended
      // in an error.
      {"nfig:\n N<<: [!!!!!'fnfor: {''''''''''''''''''''''''''''''''''!!!!!!!!!!!!!!!z!!!!!!!!aothur: {<<: *b}\n", 2},
  };
  for (const auto& c : cases) {
    auto parsed = ParseYaml(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_TRUE(parsed.err().Error().starts_with("yaml: line " + std::to_string(c.line) + ": "))
        << parsed.err().Error();
  }
}

// A tab before a block indicator after the ':' of an explicit key is
// refused; the reader crashed when it refused some of these itself.
TEST(YamlConformance, TabBeforeABlockIndicatorAfterAnExplicitKeyIsRefused) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view text;
    int line;
  } refused[] = {
      {"? /:\t:"sv, 1},     {"? NSt?\"\"\":#:\t\0:;:/"sv, 1}, {"a: 1\n? b:\t|\n  x\n"sv, 2},
      {"? a:\t- b\n"sv, 1}, {"? a: \t>\n x\n"sv, 1},          {"x: 1\n? a\n:\t:\n"sv, 3},
  };
  for (const auto& c : refused) {
    auto parsed = ParseYaml(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.err().Error(),
              "yaml: line " + std::to_string(c.line) + ": cannot use tab for indentation of block entry");
  }
  // A tab there is fine where no explicit key comes before it.
  for (std::string_view text : {"url: http://x?y\nscript:\t|\n  echo\n"sv, "a:\t|\n  x\n? b\n: c\n"sv}) {
    auto parsed = ParseYaml(text);
    EXPECT_TRUE(parsed.ok()) << parsed.err().Error() << "\n" << text;
  }
}

// The plain form keeps what yaml-cpp used to get wrong and the lines that
// later messages quote.
TEST(YamlConformance, PlainFormKeepsValuesTagsAndLines) {
  auto parsed = ParseYaml(
      "a: ! 12\nb: !!str 13\nc: 14\nd: \"x\\n\\ny\"\ne: |\n  one\n  two\nf: ~\ng:\nh: &anchor [1, true]\ni: *anchor\n"
      "j: \"\\t\\\"q\\\" \\u2028\"\n");
  ASSERT_TRUE(parsed.ok()) << parsed.err().Error();
  const auto& m = parsed->AsMap();
  EXPECT_EQ(m.at("a"), Value("12"));
  EXPECT_EQ(m.at("b"), Value("13"));
  EXPECT_EQ(m.at("c"), Value(int64_t{14}));
  EXPECT_EQ(m.at("d"), Value("x\n\ny"));
  EXPECT_EQ(m.at("e"), Value("one\ntwo\n"));
  EXPECT_TRUE(m.at("f").IsNull());
  EXPECT_TRUE(m.at("g").IsNull());
  EXPECT_EQ(m.at("h"), (Value(Value::List{Value(int64_t{1}), Value(true)})));
  EXPECT_EQ(m.at("i"), m.at("h"));
  EXPECT_EQ(m.at("j"), Value("\t\"q\" \u2028"));

  auto plain = ConformYaml("# comment\n\nkey:\n  - one\n  -\n    two: 2\n");
  ASSERT_TRUE(plain.ok());
  std::istringstream lines(*plain);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  ASSERT_EQ(all.size(), 6u) << *plain;
  EXPECT_NE(all[2].find("\"key\""), std::string::npos) << *plain;
  EXPECT_NE(all[3].find("\"one\""), std::string::npos) << *plain;
  EXPECT_NE(all[5].find("\"two\""), std::string::npos) << *plain;
}

TEST(YamlConformance, NestingBeyondTheCapIsALimitError) {
  const std::string deep = std::string(kMaxNestingDepth + 1, '[') + std::string(kMaxNestingDepth + 1, ']');
  auto plain = ConformYaml(deep);
  ASSERT_FALSE(plain.ok());
  EXPECT_NE(plain.err().Error().find("nests deeper than"), std::string::npos) << plain.err().Error();
}

}  // namespace
}  // namespace quorvex::support
