/*
 * Tests the client's setters, which rewrite the version fields of an analysis record in place and
 * return an error that is falsy on success, and the record's JSON in its own form and in the
 * server form made by FromCoreResult.
 */
#include <gtest/gtest.h>

#include "analyzer/client/client.h"
#include "analyzer/analysis/records.h"
#include "support/json_codec.h"

namespace quorvex::client {
namespace {

TEST(ClientSetters, JavaVersionFromTheVersionLine) {
  analysis::AnalysisResult record;
  record.Language = "Java";
  record.RuntimeVersion = "Picked up JAVA_TOOL_OPTIONS\nopenjdk version \"17.0.9\" 2023-10-17\nOpenJDK Runtime";
  // Only the quoted number on the version line is kept; the lines before and after it are dropped.
  EXPECT_FALSE(SetJavaVersion(record));
  EXPECT_EQ(record.RuntimeVersion, "17.0.9");
  record.RuntimeVersion = "no such line";
  EXPECT_FALSE(SetJavaVersion(record));
  // Text with no version line still succeeds and falls back to 8.
  EXPECT_EQ(record.RuntimeVersion, "8");
  record.Language = "TypeScript";
  // Each setter checks the record's language first and refuses any other with an error naming the
  // one it expects.
  EXPECT_EQ(SetJavaVersion(record).Error(), "java not found");
  EXPECT_EQ(SetCSharpVersion(record).Error(), "c# not found");
}

TEST(ClientSetters, JsVersionKeepsTheProgramsOwnAnswer) {
  struct Case {
    std::string runtime, manager, wantRuntime, wantManager;
  };
  // Only the first non-blank line is kept, with a single leading v removed: vv1 becomes v1, while
  // Unknown or an empty string stays as it is.
  for (const auto& c : std::vector<Case>{
           {"v18.19.0\n\nEngine >=18", "10.2.4\n\nEngine >=8", "18.19.0", "10.2.4"},
           {"Engine >=18", "Unknown", "Engine >=18", "Unknown"},
           {"\nv20.1.0\n", "", "20.1.0", ""},
           {"vv1", "9", "v1", "9"},
       }) {
    analysis::AnalysisResult record;
    record.Language = "JavaScript";
    record.RuntimeVersion = c.runtime;
    record.PackageManagerVersion = c.manager;
    EXPECT_FALSE(setJsVersion(record));
    EXPECT_EQ(record.RuntimeVersion, c.wantRuntime) << c.runtime;
    EXPECT_EQ(record.PackageManagerVersion, c.wantManager) << c.manager;
  }
  analysis::AnalysisResult java;
  java.Language = "Java";
  EXPECT_EQ(setJsVersion(java).Error(), "javascript/typescript not found");
}

TEST(ClientRecord, ServerFormAndNullLists) {
  analysis::AnalysisResult record;
  record.Language = "JavaScript";
  // A bare record writes every list as null and every string as empty, with the keys in this fixed
  // order.
  EXPECT_EQ(support::ToJson(record),
            R"({"language":"JavaScript","runtimeVersion":"","packageManager":"","packageManagerVersion":"",)"
            R"("testFrameworks":null,"privateRegistry":null,"privateEndpoints":null,"inaccessibleURLs":null,)"
            R"("externalReporters":null,"testFiles":null,"langStat":null})");
  record.LangStat = std::vector<analysis::LanguageStat>{{"Java", 62.5, 5}};
  auto json = analysis::ResultJson(analysis::FromCoreResult(record, {}));
  // The server form capitalizes the stat keys and ends with an empty inaccessibleURLsQV list.
  EXPECT_NE(json.find(R"("langStat":[{"Language":"Java","Percentage":62.5,"Count":5}],"inaccessibleURLsQV":[]})"),
            std::string::npos)
      << json;
  EXPECT_EQ(ServiceURLs().size(), 25u);
}

}  // namespace
}  // namespace quorvex::client
