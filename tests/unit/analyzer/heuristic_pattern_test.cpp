// The content heuristics run on RE2, but the language data writes them for a
// Perl-style engine. These tests hold the two to the same verdicts: PCRE2 (a
// test-only dependency) is the reference, over this repository's own files,
// texts made to probe blanks and line ends, and, for the patterns that have
// their own forms, many generated texts.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analyzer/linguist/data.h"
#include "analyzer/linguist/heuristic_pattern.h"
#include "common/test_paths.h"

namespace quorvex::linguist {
namespace {

// The pattern as the data means it: PCRE2 in multi-line mode, on bytes.
class Reference {
 public:
  explicit Reference(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_MULTILINE, &error,
                          &offset, nullptr);
    if (code_) match_ = pcre2_match_data_create_from_pattern(code_, nullptr);
  }
  ~Reference() {
    pcre2_match_data_free(match_);
    pcre2_code_free(code_);
  }
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  bool ok() const { return code_ != nullptr; }
  // The verdict, or none when PCRE2 gave up (its backtracking limits),
  // where it has no answer to compare with.
  std::optional<bool> Matches(std::string_view text) const {
    const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, match_, nullptr);
    if (rc >= 0) return true;
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    return std::nullopt;
  }

 private:
  pcre2_code* code_ = nullptr;
  pcre2_match_data* match_ = nullptr;
};

std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 200)) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += "\\x" + std::to_string(static_cast<int>(c));
    } else {
      out += c;
    }
  }
  return out;
}

// Every other file of this repository's sources, scripts and fixtures (the
// first 2 KB of each: enough to reach the patterns, few enough to stay
// quick), every seventh also with a vertical tab for its first blank and with a line feed at its
// end; and texts that probe blanks and line ends.
std::vector<std::string> Corpus() {
  namespace fs = std::filesystem;
  std::vector<std::string> texts = {
      "",
      "\n",
      "\x0B",
      "a\x0B"
      "b",
      "#include <stdio.h>\n",
      "@interface Foo : NSObject\n@end\n",
      "namespace a {\nclass B;\n}\n",
      "use strict;\nmy $x = 1;\n",
      ":- module(a, []).\nfoo(X) :- bar(X).\n",
      "solid cube\nendsolid cube\n",
      "solid\x0B"
      "cube\nendsolid\x0B",
      "<?xml version=\"1.0\"?>\n<root/>\n",
      "---\ntitle: x\n---\n# Heading\n",
      "%module example\n",
      "\xE9t\xE9 \xC9T\xC9\n",
  };
  const fs::path root(quorvex::testing::SourceDir());
  size_t seen = 0;
  for (const char* dir : {"src", "tests/fixtures", "scripts", "bench"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
      if (!entry.is_regular_file() || ++seen % 2 == 0) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      std::string s = text.str().substr(0, 2048);
      if (texts.size() % 7 == 0) {
        std::string tabbed = s;
        if (auto blank = tabbed.find(' '); blank != std::string::npos) tabbed[blank] = '\x0B';
        texts.push_back(s + "\n");
        texts.push_back(std::move(tabbed));
      }
      texts.push_back(std::move(s));
    }
  }
  return texts;
}

TEST(HeuristicPattern, EveryConditionOfTheDataHasAForm) {
  for (const auto& condition : data::kHeuristicConditions) {
    EXPECT_TRUE(HeuristicPattern(condition.pattern).ok()) << condition.pattern;
  }
}

TEST(HeuristicPattern, SameVerdictsAsPerlStyleMatchingOverRealFiles) {
  const std::vector<std::string> corpus = Corpus();
  ASSERT_GT(corpus.size(), 200u);
  size_t positives = 0;
  for (const auto& condition : data::kHeuristicConditions) {
    Reference reference(condition.pattern);
    ASSERT_TRUE(reference.ok()) << condition.pattern;
    HeuristicPattern pattern(condition.pattern);
    for (const auto& text : corpus) {
      const std::optional<bool> want = reference.Matches(text);
      if (!want) continue;
      positives += *want;
      ASSERT_EQ(pattern.Matches(text), *want) << condition.pattern << "\non: " << Printable(text);
    }
  }
  // The corpus reaches the patterns, not only their misses.
  EXPECT_GT(positives, 1000u);
}

using Pieces = std::vector<std::string>;

// Texts built from pieces that one of the patterns with their own forms
// turns on: a beginning of a few parts (each drawn from its list), then up to
// nine pieces drawn at random.
struct Generator {
  std::string_view marks;  // a text only that pattern holds
  std::vector<Pieces> beginning;
  Pieces pieces;
};

const std::vector<Generator>& Generators() {
  static const Pieces octet = {"1", "0", "255", "127", "10", "192", "2", "25", "249", "256", "01", "1000"};
  static const Pieces dot = {".", ".", ".", ".", ".", "", ".."};
  static const std::vector<Generator> generators = {
      // Vim modelines that set the file type "help".
      {"filetype",
       {{"", " ", "\t", "x", "\n", "a\n", " \t"},
        {"vi", "vim", "Vim", "Vi", " ex", "ex", "vim700", "vim<700", "vim=7", "Vim>1", "vi7"},
        {":", ":", ": ", " :", "::"}},
       {" ft=help",
        ":ft=help",
        " set ft=help:",
        "set syntax=help",
        "ts=4",
        " ts=8\\:",
        ":ft =help",
        "vi",
        "vim",
        "Vim",
        "Vi",
        "ex",
        " ",
        "\t",
        ":",
        "set ",
        "se ",
        "set\t",
        "ft=",
        "filetype",
        "syntax",
        "=",
        "help",
        "\n",
        "x",
        "\\",
        "vim700",
        "vim<7",
        "\r",
        "\x0B",
        "ft",
        "=help",
        "helpx",
        "a:"}},
      // Hosts-file lines.
      {"ipv4",
       {{"", "\n", "x\n", " "},
        octet,
        dot,
        octet,
        dot,
        octet,
        dot,
        octet,
        {"", "", "/", "/24", "/32", "/33", "/0", "/08"}},
       {"1", "2",  "25", "255", "256", "0",   "01", "10", "192", "168",  ".",  "/",    "32",        "33", "24",
        " ", "\t", "\n", "foo", "-",   "bar", "a",  "_",  "x-y", ".com", "\r", "\x0B", "localhost", "9"}},
      // Ad-block filter list headers.
      {"[Aa]d[Gg]uard",
       {{"[", "[", "x["}, {"Adblock", "uBlock", "AdGuard", "adblock"}},
       {"]", "Adblock", "AdBlock", "uBlock", "uBlock Origin", "AdGuard", " Plus", " ", "\t", " 2", ".0", "1", ";", "x",
        "\n", "adguard", "Adblock Plus  2.0"}},
  };
  return generators;
}

TEST(HeuristicPattern, OwnFormsGiveTheSameVerdictsOnGeneratedTexts) {
  // The patterns RE2 cannot hold, found in the data by what they use: each
  // needs its own form and a generator here.
  std::vector<std::string_view> own;
  for (const auto& condition : data::kHeuristicConditions) {
    const std::string_view p = condition.pattern;
    if (p.find("(?=") != std::string_view::npos || p.find("(?<") != std::string_view::npos ||
        p.find("*+") != std::string_view::npos) {
      own.push_back(p);
    }
  }
  ASSERT_EQ(own.size(), Generators().size());

  std::mt19937 random(40);
  auto pick = [&](const Pieces& from) -> const std::string& { return from[random() % from.size()]; };
  for (const auto& g : Generators()) {
    auto pattern = std::find_if(own.begin(), own.end(), [&](std::string_view p) { return p.find(g.marks) != p.npos; });
    ASSERT_NE(pattern, own.end()) << g.marks;
    Reference reference(*pattern);
    ASSERT_TRUE(reference.ok());
    HeuristicPattern ours(*pattern);
    size_t positives = 0;
    for (int n = 0; n < 40000; ++n) {
      std::string text;
      for (const auto& part : g.beginning) text += pick(part);
      for (int i = static_cast<int>(random() % 10); i > 0; --i) text += pick(g.pieces);
      const std::optional<bool> want = reference.Matches(text);
      if (!want) continue;
      positives += *want;
      ASSERT_EQ(ours.Matches(text), *want) << *pattern << "\non: " << Printable(text);
    }
    EXPECT_GT(positives, 500u) << *pattern;
  }
}

TEST(HeuristicPattern, PerlBlanksInAndOutOfClasses) {
  struct Case {
    std::string pattern, text;
    bool want;
  };
  for (const auto& c : std::vector<Case>{
           {R"(a\sb)",
            "a\x0B"
            "b",
            true},
           {R"(a\Sb)",
            "a\x0B"
            "b",
            false},
           {R"(a[\s,]b)",
            "a\x0B"
            "b",
            true},
           {R"(a[\S]b)", "axb", true},
           {R"(a[\s\S]b)", "a\nb", true},
           {R"(a[x\S]b)", "a b", false},
           {R"(a[^\s]b)",
            "a\x0B"
            "b",
            false},
           {R"(^x$)", "a\nx\nb", true},
           {R"([]\s]x)", "]x", true},
       }) {
    Reference reference(c.pattern);
    ASSERT_EQ(reference.Matches(c.text), std::optional<bool>(c.want)) << c.pattern;
    EXPECT_EQ(HeuristicPattern(c.pattern).Matches(c.text), c.want) << c.pattern;
  }
  EXPECT_FALSE(WithPerlBlanks(R"([^\S])").has_value());
}

}  // namespace
}  // namespace quorvex::linguist
