// The analysis record and the other records that the analyzer's components
// exchange.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/json_codec.h"
#include "support/json_float64.h"

namespace quorvex::analysis {

// A list that is written as null until something was put into it.
using List = std::optional<std::vector<std::string>>;

// Appends to the list, making it when it was never filled.
void Append(List& list, std::string item);
// The items, none for a list never filled.
const std::vector<std::string>& Items(const List& list);

struct LanguageStat {
  std::string Language;
  double Percentage = 0;  // 0 to 100
  int Count = 0;
};

// What one analysis found. Every field is written to JSON, lists never filled
// as null.
struct AnalysisResult {
  std::string Language;
  std::string RuntimeVersion;
  std::string PackageManager;
  std::string PackageManagerVersion;
  List TestFrameworks;
  List PrivateRegistry;
  List PrivateEndpoints;
  List InaccessibleURLs;
  List ExternalReporters;
  List TestFiles;
  std::optional<std::vector<LanguageStat>> LangStat;

  // The record with its field names, as "%+v" of log lines shows it.
  std::string String() const;
};

// The record as the local API answers it: the record's keys at the top level
// and the service URLs whose hosts did not resolve from this machine.
struct Result {
  AnalysisResult Analysis;
  std::vector<std::string> InaccessibleURLsQV;
};

Result FromCoreResult(AnalysisResult record, std::vector<std::string> inaccessible);
// The server form as JSON: `InaccessibleURLsQV` always a list.
std::string ResultJson(const Result& result);

// A test framework or reporter that a language analyzer found.
struct Dependency {
  std::string Name;
  std::string Version;
  std::string Type;  // "framework" or "reporter"

  bool IsTestFramework() const { return Type == "framework"; }
  bool IsTestReport() const { return Type == "reporter"; }
};

// What one URL check says of the URL's host.
struct URLAnalyzeResult {
  std::optional<std::string> URL;  // the URL checked; none when the service's text did not parse
  std::string HostName;            // without the port
  bool IsPrivate = false;
  bool IsInAccessible = false;

  std::string String() const;
};

}  // namespace quorvex::analysis

namespace quorvex::support::schema {

template <>
struct RecordSchema<analysis::LanguageStat> {
  static std::string_view Name() { return "LanguageStat"; }
  static std::span<const FieldDesc> Fields();
};

template <>
struct RecordSchema<analysis::AnalysisResult> {
  static std::string_view Name() { return "AnalysisResult"; }
  static std::span<const FieldDesc> Fields();
};

}  // namespace quorvex::support::schema
