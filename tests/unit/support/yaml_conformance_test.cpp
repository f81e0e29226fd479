#include "common/test_paths.h"
#include "support/yaml_conformance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <optional>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/input_limits.h"
#include "support/yaml_reader.h"
#include "yaml_test_suite.h"

namespace quorvex::support {
namespace {

namespace fs = std::filesystem;

using quorvex::testing::Suite;
using quorvex::testing::SuiteCase;
using quorvex::testing::SuiteTestName;

std::vector<SuiteCase> Refused() {
  return quorvex::testing::RefusedSuiteCases();
}

std::vector<SuiteCase> Valid() {
  return quorvex::testing::ValidSuiteCases();
}

bool IsMarker(std::string_view line, std::string_view marker) {
  return line.starts_with(marker) && (line.size() == 3 || line[3] == ' ' || line[3] == '\t');
}

// The document's lines with its own markers taken off, as it reads when it
// stands as the value of a key: a leading "---" goes (what follows it on its
// line stays), and so does a final "..." with what follows it; a document
// with directives or other markers cannot be a value and gives nothing.
std::optional<std::vector<std::string>> ValueLines(const std::string& yaml) {
  std::vector<std::string> lines;
  std::istringstream in(yaml);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  auto isBlankOrComment = [](const std::string& l) {
    return l.find_first_not_of(" \t") == std::string::npos || l.starts_with("#");
  };
  size_t at = 0;
  while (at < lines.size() && isBlankOrComment(lines[at])) ++at;
  if (at < lines.size() && IsMarker(lines[at], "---")) {
    const std::string rest = lines[at].substr(std::min(lines[at].find_first_not_of(" \t", 3), lines[at].size()));
    lines[at] = rest.starts_with("#") ? "" : rest;
    ++at;
  }
  for (; at < lines.size(); ++at) {
    if (IsMarker(lines[at], "...") &&
        std::all_of(lines.begin() + static_cast<ptrdiff_t>(at) + 1, lines.end(), isBlankOrComment)) {
      // Not even an empty line stays: a kept block scalar would take it.
      lines.resize(at);
      break;
    }
    if (lines[at].starts_with("%") || IsMarker(lines[at], "---") || IsMarker(lines[at], "...")) {
      return std::nullopt;
    }
  }
  return lines;
}

// Where a document stands in a job file: its first lines, the indentation
// of its own lines, and the path to its value.
struct Placement {
  const char* name;
  const char* head;
  const char* indent;
  std::vector<std::string> path;
};

const Placement kPlacements[] = {
    {"UnderAKeyAtTheTop", "data:\n", "  ", {"data"}},
    {"TwoMappingsDown", "outer:\n  inner:\n    data:\n", "      ", {"outer", "inner", "data"}},
    {"InAListTwoDown", "outer:\n  - data:\n", "      ", {"outer", "0", "data"}},
};

const Value* At(const Value& v, const std::vector<std::string>& path) {
  const Value* at = &v;
  for (const auto& step : path) {
    if (at->kind() == Value::Kind::Map) {
      auto it = at->AsMap().find(step);
      if (it == at->AsMap().end()) return nullptr;
      at = &it->second;
    } else if (at->kind() == Value::Kind::List && std::stoul(step) < at->AsList().size()) {
      at = &at->AsList()[std::stoul(step)];
    } else {
      return nullptr;
    }
  }
  return at;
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

class YamlSuiteRefused : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(YamlSuiteRefused, IsRefusedWithItsLine) {
  const SuiteCase& c = GetParam();
  auto parsed = ParseYaml(c.yaml);
  ASSERT_FALSE(parsed.ok()) << "accepted a document the format refuses:\n" << c.yaml;
  const std::string error = parsed.err().Error();
  int line = 0;
  ASSERT_EQ(std::sscanf(error.c_str(), "yaml: line %d: ", &line), 1) << error;
  EXPECT_GE(line, 1) << error;
  EXPECT_LE(line, 1 + std::count(c.yaml.begin(), c.yaml.end(), '\n')) << error;
}

INSTANTIATE_TEST_SUITE_P(Suite, YamlSuiteRefused, ::testing::ValuesIn(Refused()),
                         [](const auto& paramInfo) { return SuiteTestName(paramInfo.param.id); });

class YamlSuiteValid : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(YamlSuiteValid, ReadsAsItsJsonAsTheWholeText) {
  const SuiteCase& c = GetParam();
  auto parsed = ParseYaml(c.yaml);
  ASSERT_TRUE(parsed.ok()) << parsed.err().Error() << "\n" << c.yaml;
  EXPECT_EQ(Difference(*parsed, c.json), "") << c.yaml;
}

INSTANTIATE_TEST_SUITE_P(Suite, YamlSuiteValid, ::testing::ValuesIn(Valid()),
                         [](const auto& paramInfo) { return SuiteTestName(paramInfo.param.id); });

// The valid documents that can stand as the value of a key.
std::vector<SuiteCase> Values() {
  std::vector<SuiteCase> out;
  std::copy_if(Suite().begin(), Suite().end(), std::back_inserter(out),
               [](const auto& c) { return !c.error && ValueLines(c.yaml).has_value(); });
  return out;
}

class YamlSuiteValue : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(YamlSuiteValue, ReadsAsItsJsonUnderAKeyAtTheTopAndNested) {
  const SuiteCase& c = GetParam();
  const auto lines = ValueLines(c.yaml);
  ASSERT_TRUE(lines.has_value());
  for (const Placement& place : kPlacements) {
    std::string text = place.head;
    for (const auto& line : *lines) text += (line.empty() ? "" : place.indent + line) + "\n";
    auto parsed = ParseYaml(text);
    ASSERT_TRUE(parsed.ok()) << place.name << ": " << parsed.err().Error() << "\n" << text;
    const Value* value = At(*parsed, place.path);
    ASSERT_NE(value, nullptr) << place.name << "\n" << text;
    EXPECT_EQ(Difference(*value, c.json), "") << place.name << "\n" << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Suite, YamlSuiteValue, ::testing::ValuesIn(Values()),
                         [](const auto& paramInfo) { return SuiteTestName(paramInfo.param.id); });

// The suite is there and whole: a missing cache must fail, not pass empty.
TEST(YamlSuite, HoldsTheCasesOfItsRelease) {
  EXPECT_EQ(Refused().size(), 94u) << "in " << quorvex::testing::YamlTestSuiteDir();
  EXPECT_EQ(Valid().size(), 248u) << "in " << quorvex::testing::YamlTestSuiteDir();
  const auto values = Values();
  EXPECT_EQ(values.size(), 234u);
  // The empty block scalars before the next key, nested too.
  EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](const auto& c) { return c.id == "K858"; }));
}

// Job files as people write them (tests/fixtures/yaml-job-files): tabs
// before '|' and '>', '?' in comments, URLs and quoted commands, explicit
// keys, empty block scalars before the next key. Each reads as the JSON
// beside it, which another conformant reader gave.
struct JobFile {
  std::string name;
  std::string yaml;
  nlohmann::json json;
};

void PrintTo(const JobFile& f, std::ostream* os) {
  *os << f.name;
}

std::vector<JobFile> JobFiles() {
  const fs::path dir = fs::path(quorvex::testing::SourceDir()) / "tests/fixtures/yaml-job-files";
  std::vector<JobFile> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    if (entry.path().extension() != ".yaml") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ifstream json(fs::path(entry.path()).replace_extension(".json"), std::ios::binary);
    files.push_back({entry.path().stem().string(),
                     std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                     nlohmann::json::parse(json)});
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return files;
}

class YamlJobFile : public ::testing::TestWithParam<JobFile> {};

TEST_P(YamlJobFile, ReadsAsYamlMeansIt) {
  const JobFile& f = GetParam();
  auto parsed = ParseYaml(f.yaml);
  ASSERT_TRUE(parsed.ok()) << parsed.err().Error() << "\n" << f.yaml;
  EXPECT_EQ(Difference(*parsed, f.json), "") << f.yaml;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, YamlJobFile, ::testing::ValuesIn(JobFiles()),
                         [](const auto& paramInfo) { return SuiteTestName(paramInfo.param.name); });

TEST(YamlJobFiles, AreThere) {
  EXPECT_FALSE(JobFiles().empty());
}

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

// A tab before a block indicator after the ':' of an explicit key is the
// reader's own refusal, and the reader survives it: it used to free one of
// its records twice there and crash when destroyed. The same tab where the
// format allows it is read, whatever '?' stands above it.
TEST(YamlConformance, ATabBeforeABlockIndicatorAfterAnExplicitKeyIsRefusedByTheReaderItself) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view text;
    int line;
  } refused[] = {
      {"? /:\t:"sv, 1},        {"a: 1\n? b:\t|\n  x\n"sv, 2}, {"? a:\t- b\n"sv, 1},
      {"? a: \t>\n x\n"sv, 1}, {"x: 1\n? a\n:\t:\n"sv, 3},
  };
  for (const auto& c : refused) {
    auto parsed = ParseYaml(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_TRUE(parsed.err().Error().starts_with("yaml: line " + std::to_string(c.line) + ": "))
        << parsed.err().Error() << "\n"
        << c.text;
  }
  const struct {
    std::string_view text;
    Value::Map want;
  } read[] = {
      {"url: http://x?y=1\nscript:\t|\n  echo\n"sv, {{"url", Value("http://x?y=1")}, {"script", Value("echo\n")}}},
      {"# why? because\nscript:\t>\n  a\n  b\n"sv, {{"script", Value("a b\n")}}},
      {"? key\n: value\nscript:\t|-\n  run\n"sv, {{"key", Value("value")}, {"script", Value("run")}}},
      {"cmd: \"curl 'x?a=1' \"\nnote:\t>-\n\nnext: 1\n"sv,
       {{"cmd", Value("curl 'x?a=1' ")}, {"note", Value("")}, {"next", Value(int64_t{1})}}},
  };
  for (const auto& c : read) {
    auto parsed = ParseYaml(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.err().Error() << "\n" << c.text;
    EXPECT_EQ(*parsed, Value(c.want)) << c.text;
  }
}

// YAML allows no NUL character anywhere; the reader ended the text at one in
// a comment and dropped the rest.
TEST(YamlConformance, ANulAnywhereIsRefusedWithItsLine) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view text;
    int line;
  } cases[] = {
      {"a: 1 # x\0y\nb: 2\n"sv, 1},    {"a: 1\n# note\0\nb: 2\n"sv, 2}, {"a: \"x\0y\"\n"sv, 1},
      {"a: |\n  one\n  t\0wo\n"sv, 3}, {"a: 1\nb: 2\n\0"sv, 3},         {"\0a: 1\n"sv, 1},
  };
  for (const auto& c : cases) {
    auto parsed = ParseYaml(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.err().Error(), "yaml: line " + std::to_string(c.line) + ": the text holds a NUL character");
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
