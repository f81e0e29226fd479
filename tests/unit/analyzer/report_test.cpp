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
  EXPECT_EQ(ReportRows("java", record).size(), 8u);
  EXPECT_EQ(ReportRows("java", record)[2][0], "Build Tool");
  EXPECT_EQ(ReportRows("java", record)[4][1], "junit@4, testng@7");
  EXPECT_EQ(ReportRows("typescript", record)[5][0], "Private Registry");
  EXPECT_EQ(ReportRows("java", record)[6][1], "N/A");
  EXPECT_TRUE(ReportRows("groovy", record).empty());
  EXPECT_TRUE(ReportRows("c#", record).empty());
  record.ExternalReporters = std::vector<std::string>{"allure@2"};
  EXPECT_EQ(ReportRows("javascript", record).back(), (std::vector<std::string>{"External Reporters", "allure@2"}));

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

  std::FILE* none = std::tmpfile();
  reporter quiet({.logger = logger, .out = none});
  quiet.PrintTestTree(analysis::GetTestFileTree("R", {}));
  EXPECT_EQ(testing::StreamText(none), "");
  std::fclose(out);
  std::fclose(none);
}

}  // namespace
}  // namespace quorvex::report
