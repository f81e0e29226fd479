/*
 * Prints the analysis record and the test tree. PrintReport logs the record when asked, fills its
 * empty tool and runtime fields with "N/A", builds rows for the language through ReportRows,
 * strips styling from cells when the console does not style, and renders a table with the value
 * column capped at kValueWidth. PrintTestTree writes a styled heading, then the tree by base
 * names. Every write goes to deps_.out and discards the write result.
 */
#include "analyzer/report/reporter.h"

#include "analyzer/report/render.h"
#include "platform/console_output.h"
#include "support/strings.h"

namespace quorvex::report {

namespace {

constexpr size_t kValueWidth = 80;

// A null or empty list gives "N/A"; otherwise the items are joined with ", ", so {"JUnit",
// "TestNG"} gives "JUnit, TestNG".
std::string Joined(const analysis::List& list) {
  if (!list || list->empty()) return "N/A";
  std::string out;
  for (const auto& item : *list) out += (out.empty() ? "" : ", ") + item;
  return out;
}

void Write(std::FILE* out, const std::string& text) {
  (void)platform::WriteOutput(out, text);
}

}  // namespace

std::vector<std::vector<std::string>> ReportRows(const std::string& language, const analysis::AnalysisResult& record) {
  const bool java = language == "java" || language == "groovy";
  const bool packages = language == "javascript" || language == "typescript" || language == "c#";
  // A language neither group covers gives no rows, so the table shows only its title and header.
  if (!java && !packages) return {};
  std::vector<std::vector<std::string>> rows = {
      {"Primary Language", record.Language},
      {"Runtime Version", record.RuntimeVersion},
      {java ? "Build Tool" : "Package Manager", record.PackageManager},
      {java ? "Build Tool Version" : "Package Manager Version", record.PackageManagerVersion},
      {"Test Frameworks", Joined(record.TestFrameworks)},
      {java ? "Private Repository" : "Private Registry", Joined(record.PrivateRegistry)},
      {"Private Endpoints", Joined(record.PrivateEndpoints)},
      {"Inaccessible URLs", Joined(record.InaccessibleURLs)},
  };
  // Unlike the other rows, which show "N/A" when empty, this row appears only when there is
  // something to list.
  if (record.ExternalReporters && !record.ExternalReporters->empty()) {
    rows.push_back({"External Reporters", Joined(record.ExternalReporters)});
  }
  return rows;
}

void reporter::PrintReport(const std::string& language, analysis::AnalysisResult& record) {
  if (deps_.logResultToFile) deps_.logger.Debugf("Analysis Result %+v", record);
  // This changes the caller's record. It runs after the debug log, so the log shows the original
  // empty values.
  for (std::string* field : {&record.PackageManager, &record.RuntimeVersion, &record.PackageManagerVersion}) {
    if (field->empty()) *field = "N/A";
  }
  Table table;
  table.title = styles_.Bold("Quorvex Analyzer");
  table.header = {"Item", "Value"};
  table.rows = ReportRows(language, record);
  // A value may carry styling of the report's own (the Java analyzer's
  // module names): shown only where the title is.
  if (!styles_.Styles()) {
    for (auto& row : table.rows) {
      for (auto& cell : row) cell = support::WithoutStyling(cell);
    }
  }
  // The item column is unlimited; long values wrap at 80 columns.
  table.maxWidths = {0, kValueWidth};
  Write(deps_.out, RenderTable(table) + "\n");
}

void reporter::PrintTestTree(const analysis::Tree& tree) {
  // An empty tree prints nothing, not even the heading.
  if (tree.Root->GetChildCount() == 0) return;
  Write(deps_.out, styles_.Underline(styles_.Bold(styles_.Colored("\nTest Files Tree\n", terminal::kHiRed))) + "\n");
  Write(deps_.out, RenderTree(tree, true) + "\n");
}

}  // namespace quorvex::report
