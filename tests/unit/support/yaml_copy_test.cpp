// Every YAML copy the program writes (the processed job file, its masked
// copy, the merged base files) reads back as exactly the values it holds:
// with the program's own reader, and with PyYAML, a reader of the older YAML
// that is strict about characters outside the printable set and takes the
// next line and the line and paragraph separators for line breaks. Each
// valid single document of the conformance suite and a table of those
// characters go through load, copy and reload.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/json_node.h"
#include "support/strings.h"
#include "support/yaml_chars.h"
#include "support/yaml_emitter.h"
#include "support/yaml_reader.h"
#include "yaml_test_suite.h"

#ifndef _WIN32
#include "platform/process.h"
#include "support/context.h"
#endif

namespace quorvex::support {
namespace {

using quorvex::testing::SuiteCase;

// The copies of a value: block style, as the copies are written, and every
// collection in flow style, as records write their flow fields.
std::vector<std::string> CopiesOf(const Value& value) {
  return {EmitYaml(value), EmitYaml(YamlOut::From(value, true))};
}

class YamlSuiteCopy : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(YamlSuiteCopy, ReadsBackAsTheValuesItHolds) {
  auto loaded = ParseYaml(GetParam().yaml);
  ASSERT_TRUE(loaded.ok()) << loaded.err().Error();
  for (const auto& copy : CopiesOf(*loaded)) {
    auto reloaded = ParseYaml(copy);
    ASSERT_TRUE(reloaded.ok()) << reloaded.err().Error() << "\n" << copy;
    EXPECT_EQ(*reloaded, *loaded) << copy;
  }
}

INSTANTIATE_TEST_SUITE_P(Suite, YamlSuiteCopy, ::testing::ValuesIn(quorvex::testing::ValidSuiteCases()),
                         [](const auto& paramInfo) { return quorvex::testing::SuiteTestName(paramInfo.param.id); });

// Every C0 control, DEL, the C1 controls, the line and paragraph
// separators, the byte order mark, U+FFFE and U+FFFF, and beside them a few
// that a copy writes as they are.
std::vector<char32_t> TableCharacters() {
  std::vector<char32_t> chars;
  for (char32_t c = 0x01; c < 0x20; ++c) chars.push_back(c);
  for (char32_t c = 0x7F; c <= 0xA0; ++c) chars.push_back(c);
  for (char32_t c : {0x2028, 0x2029, 0xFEFF, 0xFFFD, 0xFFFE, 0xFFFF, 0xE9, 0x202E, 0x1F600}) chars.push_back(c);
  return chars;
}

std::string Utf8(char32_t c) {
  std::string out;
  AppendUtf8(out, c);
  return out;
}

Value CharacterValues(const std::string& text) {
  return Value(Value::Map{{"value", Value(text)},
                          {text, Value("key")},
                          {"list", Value(Value::List{Value(text)})},
                          {"flow", Value(Value::List{Value(text), Value(Value::Map{{text, Value(text)}})})}});
}

// One character of the table: documents that write it in every place a text
// stands (escaped, and raw inside quotes where YAML allows that), each with
// the values it holds.
struct CharacterCase {
  std::string name;
  char32_t c;
  std::vector<std::pair<std::string, Value>> documents;
};

std::vector<CharacterCase> CharacterCases() {
  std::vector<CharacterCase> cases;
  for (char32_t c : TableCharacters()) {
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\U%08X", static_cast<unsigned>(c));
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
    CharacterCase one{.name = name, .c = c, .documents = {}};
    const bool rawInQuotes = c > 0x20 && YamlRuleOf(c) != YamlCharRule::kNowhere;
    for (const auto& [before, after] : {std::pair<std::string, std::string>{"", ""}, {"a", "b"}, {"", "x"}}) {
      const Value want = CharacterValues(before + Utf8(c) + after);
      for (const std::string& written : {before + escape + after, before + Utf8(c) + after}) {
        if (written.find(escape) == std::string::npos && !rawInQuotes) continue;
        const std::string text = "\"" + written + "\"";
        one.documents.emplace_back("value: " + text + "\n" + text + ": key\nlist:\n  - " + text + "\nflow: [" + text +
                                       ", {" + text + ": " + text + "}]\n",
                                   want);
      }
    }
    cases.push_back(std::move(one));
  }
  return cases;
}

TEST(YamlCopy, EveryCharacterOutsideThePrintableSetIsWrittenEscapedAndReadsBack) {
  for (const auto& one : CharacterCases()) {
    for (const auto& [document, want] : one.documents) {
      auto loaded = ParseYaml(document);
      ASSERT_TRUE(loaded.ok()) << one.name << ": " << loaded.err().Error() << "\n" << document;
      ASSERT_EQ(*loaded, want) << one.name << "\n" << document;
      for (const auto& copy : CopiesOf(*loaded)) {
        if (YamlWritesEscaped(one.c) || one.c == '\t' || one.c == '\r') {
          EXPECT_EQ(copy.find(Utf8(one.c)), std::string::npos) << one.name << " stands raw in\n" << copy;
        }
        auto reloaded = ParseYaml(copy);
        ASSERT_TRUE(reloaded.ok()) << one.name << ": " << reloaded.err().Error() << "\n" << copy;
        EXPECT_EQ(*reloaded, want) << one.name << "\n" << copy;
      }
    }
  }
}

// Values at the edges of what a copy must carry: keys at and past the length
// an implicit key may have, in characters of one, two and four bytes (those
// of four are two UTF-16 units each), with values that nest below them, in a
// mapping and in a list; one that quoting makes longer than the limit; texts
// that a reader takes for numbers of any size; and the whole numbers at the
// ends of the 64-bit ranges.
std::vector<std::pair<std::string, Value>> EdgeCases() {
  std::vector<std::pair<std::string, Value>> cases;
  const Value nested(Value::Map{{"inner", Value(Value::List{Value("x"), Value(Value::Map{{"k", Value("v")}})})}});
  for (const auto& [name, piece] :
       {std::pair{"ascii", "k"}, std::pair{"two-byte", "\xc3\xa9"}, std::pair{"four-byte", "\xf0\x9f\x98\x80"}}) {
    for (size_t length : {1024, 1025}) {
      std::string key;
      for (size_t i = 0; i < length; ++i) key += piece;
      cases.emplace_back(std::string("key-") + name + "-" + std::to_string(length),
                         Value(Value::Map{{key, Value("v")},
                                          {"map", Value(Value::Map{{key, nested}})},
                                          {"list", Value(Value::List{Value(Value::Map{{key, nested}})})}}));
    }
  }
  cases.emplace_back("key-quoted-past-the-limit", Value(Value::Map{{std::string(1022, 'k') + ":", Value(int64_t{1})}}));
  Value::Map texts;
  for (const char* text : {"1e400", "-1e400", "1e-400", "1E+400", "1.0e+400", "+.5e999", "18446744073709551616",
                           "0o7777777777777777777777777", "1e400 ms"}) {
    texts[text] = Value(text);
  }
  cases.emplace_back("number-like-texts", Value(texts));
  cases.emplace_back("whole-numbers", Value(Value::Map{{"int64max", Value(std::numeric_limits<int64_t>::max())},
                                                       {"int64min", Value(std::numeric_limits<int64_t>::min())},
                                                       {"uint64", Value(uint64_t{12345678901234567890u})},
                                                       {"uint64max", Value(std::numeric_limits<uint64_t>::max())}}));
  return cases;
}

TEST(YamlCopy, KeysPastTheImplicitLimitAndNumbersOfAnySizeReadBack) {
  for (const auto& [name, value] : EdgeCases()) {
    for (const auto& copy : CopiesOf(value)) {
      auto reloaded = ParseYaml(copy);
      ASSERT_TRUE(reloaded.ok()) << name << ": " << reloaded.err().Error();
      EXPECT_EQ(*reloaded, value) << name << "\n" << copy.substr(0, 200);
    }
  }
}

#ifndef _WIN32

// Reads each copy with PyYAML's Python reader and, when it has one, its C
// reader, and prints every copy that either refuses or reads as other values
// (a boolean is no integer, an integer no float).
constexpr const char* kPyYamlCheck = R"(
import json, sys, yaml
loaders = [yaml.SafeLoader] + ([yaml.CSafeLoader] if yaml.__with_libyaml__ else [])
def same(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return a == b
for case in json.load(sys.stdin):
    for loader in loaders:
        try:
            got = yaml.load(case["copy"], Loader=loader)
        except yaml.YAMLError as e:
            print(case["id"], loader.__name__, "refused it:", ascii(str(e)))
            continue
        if not same(got, case["want"]):
            print(case["id"], loader.__name__, "read", ascii(got), "in", ascii(case["copy"]))
print("checked all")
)";

TEST(YamlCopy, PyYamlReadsEveryCopyAsTheValuesItHolds) {
  nlohmann::ordered_json cases = nlohmann::ordered_json::array();
  auto add = [&cases](const std::string& id, const Value& value) {
    for (const auto& copy : CopiesOf(value))
      cases.push_back({{"id", id}, {"copy", copy}, {"want", ValueToJson(value)}});
  };
  for (const auto& c : quorvex::testing::ValidSuiteCases()) {
    auto loaded = ParseYaml(c.yaml);
    ASSERT_TRUE(loaded.ok()) << c.id << ": " << loaded.err().Error();
    add(c.id, *loaded);
  }
  for (const auto& one : CharacterCases()) {
    for (const auto& [document, want] : one.documents) add(one.name, want);
  }
  for (const auto& [name, value] : EdgeCases()) add(name, value);
  auto run = platform::RunProcess({.argv = {"/usr/bin/python3", "-c", kPyYamlCheck}, .stdinData = cases.dump()},
                                  Context::Background());
  ASSERT_TRUE(run.ok()) << run.err().Error();
  ASSERT_EQ(run->exitCode, 0) << run->err << "(scripts/install-deps.sh installs python3-yaml)";
  EXPECT_EQ(run->out, "checked all\n");
}

#endif

}  // namespace
}  // namespace quorvex::support
