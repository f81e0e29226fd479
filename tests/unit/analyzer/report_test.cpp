#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "analyzer/analysis/test_tree.h"
#include "analyzer/report/render.h"
#include "analyzer/report/reporter.h"
#include "analyzer_test_support.h"
#include "common/system_forms.h"
#include "common/written_text.h"

namespace quorvex::report {
namespace {

using testing::Native;

TEST(ReportRender, TableWithWrappedAndMultiLineValues) {
  Table table;
  table.title = "T";
  table.header = {"Item", "Value"};
  table.rows = {{"A", "one two three"}, {"Bee", "x\ny"}};
  table.maxWidths = {0, 7};
  EXPECT_EQ(RenderTable(table),
            "+----------------+\n"
            "|       T        |\n"
            "+------+---------+\n"
            "| ITEM |  VALUE  |\n"
            "+------+---------+\n"
            "| A    | one two |\n"
            "|      | three   |\n"
            "+------+---------+\n"
            "| Bee  | x       |\n"
            "|      | y       |\n"
            "+------+---------+");
}

TEST(ReportRender, WrapsAtWordsWithinEightyColumnsAndBreaksLongWords) {
  std::string words;
  for (int i = 0; i < 30; ++i) words += "word" + std::to_string(i) + " ";
  for (const auto& line : WrapSoft(words, 80)) {
    EXPECT_LE(DisplayWidth(line), 80u);
    EXPECT_FALSE(line.ends_with(" "));
  }
  EXPECT_EQ(WrapSoft(std::string(100, 'x'), 80),
            (std::vector<std::string>{std::string(80, 'x'), std::string(20, 'x')}));
  EXPECT_EQ(WrapSoft("a\n\nb", 80), (std::vector<std::string>{"a", "", "b"}));
}

TEST(ReportRender, DisplayWidthSkipsEscapesAndCountsCharacters) {
  EXPECT_EQ(DisplayWidth("\x1b[1mQuorvex\x1b[0m"), 7u);
  EXPECT_EQ(DisplayWidth("└─ é"), 4u);
}

TEST(ReportRender, TreeOfTestFiles) {
  analysis::Tree tree = analysis::GetTestFileTree("R", {"src/test/A.java", "src/test/B.java", "it/C.java"});
  EXPECT_EQ(RenderTree(tree, true),
            "── R\n"
            "   ├─ src\n"
            "   │  └─ test\n"
            "   │     ├─ A.java\n"
            "   │     └─ B.java\n"
            "   └─ it\n"
            "      └─ C.java");
  // Nodes hold paths joined with the system's separator.
  const auto* test = tree.Root->GetChild(0)->GetChild(0);
  ASSERT_NE(test, nullptr);
  EXPECT_EQ(test->Value, Native("R/src/test"));
  EXPECT_EQ(test->GetChildCount(), 2u);
  EXPECT_EQ(test->GetParent()->Value, Native("R/src"));

  analysis::Tree dot = analysis::GetTestFileTree(".", {"a/b.js"});
  EXPECT_EQ(dot.Root->GetChild(0)->Value, "a");
  EXPECT_EQ(RenderTree(dot, false), "── .\n   └─ a\n      └─ " + Native("a/b.js"));
}

TEST(Reporter, RowsByLanguageAndNotAvailable) {
  analysis::AnalysisResult record;
  record.Language = "Java";
  record.TestFrameworks = std::vector<std::string>{"junit@4", "testng@7"};
  EXPECT_EQ(ReportRows("java", record)[4][1], "junit@4, testng@7");
  EXPECT_EQ(ReportRows("java", record)[6][1], "N/A");
  // Every language an analyzer handles has its rows: a build tool's for the
  // Java analyzer's languages, a package manager's for the others.
  const std::vector<std::string> buildTool = {"Primary Language",   "Runtime Version",  "Build Tool",
                                              "Build Tool Version", "Test Frameworks",  "Private Repository",
                                              "Private Endpoints",  "Inaccessible URLs"};
  const std::vector<std::string> packageManager = {"Primary Language",        "Runtime Version",  "Package Manager",
                                                   "Package Manager Version", "Test Frameworks",  "Private Registry",
                                                   "Private Endpoints",       "Inaccessible URLs"};
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"java", buildTool},    {"groovy", buildTool}, {"javascript", packageManager}, {"typescript", packageManager},
      {"c#", packageManager}, {"python", {}},
  };
  for (const auto& [language, labels] : cases) {
    std::vector<std::string> shown;
    for (const auto& row : ReportRows(language, record)) shown.push_back(row[0]);
    EXPECT_EQ(shown, labels) << language;
  }
  record.ExternalReporters = std::vector<std::string>{"allure@2"};
  EXPECT_EQ(ReportRows("c#", record).back(), (std::vector<std::string>{"External Reporters", "allure@2"}));

  testing::RecordingAnalyzerLogger logger;
  std::FILE* out = std::tmpfile();
  reporter printer({.logger = logger, .logResultToFile = true, .out = out});
  printer.PrintReport("java", record);
  EXPECT_EQ(record.RuntimeVersion, "N/A");
  EXPECT_EQ(record.PackageManager, "N/A");
  EXPECT_EQ(record.PackageManagerVersion, "N/A");
  const std::string text = testing::StreamText(out);
  EXPECT_NE(text.find("| Runtime Version    | N/A "), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("-+\n"));
  EXPECT_EQ(logger.Messages(analysis::Level::Debug).size(), 1u);
  std::fclose(out);

  std::FILE* none = std::tmpfile();
  reporter quiet({.logger = logger, .out = none});
  quiet.PrintTestTree(analysis::GetTestFileTree("R", {}));
  EXPECT_EQ(testing::StreamText(none), "");
  std::fclose(none);
}

TEST(Reporter, OutputThatIsNoConsoleCarriesNoStyling) {
  // The Java analyzer's module lines carry bold of the report's own.
  analysis::AnalysisResult record;
  record.Language = "Java";
  record.RuntimeVersion = "17\nModule: \x1b[1mg:a:1\x1b[0m -> [maven.compiler.source: 17\n]\n";
  testing::RecordingAnalyzerLogger logger;
  std::FILE* out = std::tmpfile();
  reporter printer({.logger = logger, .out = out});
  printer.PrintReport("java", record);
  printer.PrintTestTree(analysis::GetTestFileTree("R", {"t/A.java"}));
  const std::string text = testing::StreamText(out);
  std::fclose(out);
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_NE(text.find(" Quorvex Analyzer "), std::string::npos) << text;
  EXPECT_NE(text.find("| Module: g:a:1 -> [maven.compiler.source: 17"), std::string::npos) << text;
  EXPECT_NE(text.find("\nTest Files Tree\n\n── R\n"), std::string::npos) << text;
  // The record keeps what the analyzer wrote.
  EXPECT_NE(record.RuntimeVersion.find("\x1b[1mg:a:1\x1b[0m"), std::string::npos);
}

}  // namespace
}  // namespace quorvex::report
