/*
 * Gives the analysis records their JSON field names and their text forms. The schema tables name
 * each member for support::ToJson. Append and Items let callers treat a never-filled List as empty
 * while it still serialises as null. ResultJson splices the service URLs that failed into the
 * record's own JSON object, and the String methods render records as brace forms with field names
 * for log lines.
 */
#include "analyzer/analysis/records.h"

#include "support/format.h"

namespace quorvex::support::schema {

// Lists the three members in declaration order; the table is built once, and the returned span
// points into it for the life of the program.
std::span<const FieldDesc> RecordSchema<analysis::LanguageStat>::Fields() {
  using analysis::LanguageStat;
  static constexpr FieldDesc kFields[] = {
      JsonField<&LanguageStat::Language>("Language"),
      JsonField<&LanguageStat::Percentage>("Percentage"),
      JsonField<&LanguageStat::Count>("Count"),
  };
  return kFields;
}

// The keys follow the declaration order of AnalysisResult, so the JSON writes its members in that
// order.
std::span<const FieldDesc> RecordSchema<analysis::AnalysisResult>::Fields() {
  using analysis::AnalysisResult;
  static constexpr FieldDesc kFields[] = {
      JsonField<&AnalysisResult::Language>("language"),
      JsonField<&AnalysisResult::RuntimeVersion>("runtimeVersion"),
      JsonField<&AnalysisResult::PackageManager>("packageManager"),
      JsonField<&AnalysisResult::PackageManagerVersion>("packageManagerVersion"),
      JsonField<&AnalysisResult::TestFrameworks>("testFrameworks"),
      JsonField<&AnalysisResult::PrivateRegistry>("privateRegistry"),
      JsonField<&AnalysisResult::PrivateEndpoints>("privateEndpoints"),
      JsonField<&AnalysisResult::InaccessibleURLs>("inaccessibleURLs"),
      JsonField<&AnalysisResult::ExternalReporters>("externalReporters"),
      JsonField<&AnalysisResult::TestFiles>("testFiles"),
      JsonField<&AnalysisResult::LangStat>("langStat"),
  };
  return kFields;
}

}  // namespace quorvex::support::schema

namespace quorvex::analysis {

namespace {

// The shared empty vector that Items returns by reference for an unset list, so callers never hold
// a reference to a temporary.
const std::vector<std::string> kNone;

// Writes the items space-separated inside brackets. An unset list and an empty list both give
// "[]", and {"a","b"} gives "[a b]".
std::string ListText(const List& list) {
  std::string out = "[";
  for (size_t i = 0; list && i < list->size(); ++i) out += (i ? " " : "") + (*list)[i];
  return out + "]";
}

}  // namespace

// Creating the vector on the first append is what turns the list from null into an array in the
// JSON.
void Append(List& list, std::string item) {
  if (!list) list.emplace();
  list->push_back(std::move(item));
}

const std::vector<std::string>& Items(const List& list) {
  return list ? *list : kNone;
}

std::string AnalysisResult::String() const {
  std::string stats = "[";
  // Follows the same bracket form as ListText, so an unset LangStat prints "[]".
  for (size_t i = 0; LangStat && i < LangStat->size(); ++i) {
    const auto& s = (*LangStat)[i];
    stats +=
        support::Sprintf("%s{Language:%s Percentage:%v Count:%d}", i ? " " : "", s.Language, s.Percentage, s.Count);
  }
  stats += "]";
  return "{Language:" + Language + " RuntimeVersion:" + RuntimeVersion + " PackageManager:" + PackageManager +
         " PackageManagerVersion:" + PackageManagerVersion + " TestFrameworks:" + ListText(TestFrameworks) +
         " PrivateRegistry:" + ListText(PrivateRegistry) + " PrivateEndpoints:" + ListText(PrivateEndpoints) +
         " InaccessibleURLs:" + ListText(InaccessibleURLs) + " ExternalReporters:" + ListText(ExternalReporters) +
         " TestFiles:" + ListText(TestFiles) + " LangStat:" + stats + "}";
}

Result FromCoreResult(AnalysisResult record, std::vector<std::string> inaccessible) {
  return Result{std::move(record), std::move(inaccessible)};
}

// Relies on ToJson of the record ending with the object's closing brace. That character is
// dropped, and the extra key and its array are appended before a new brace:
// {"language":"Java",...} becomes {"language":"Java",...,"inaccessibleURLsQV":[...]}.
std::string ResultJson(const Result& result) {
  std::string json = support::ToJson(result.Analysis);
  // The record's object, with one more member before its closing brace.
  json.pop_back();
  return json + ",\"inaccessibleURLsQV\":" + support::ToJson(result.InaccessibleURLsQV) + "}";
}

// An unset URL shows as <nil>.
std::string URLAnalyzeResult::String() const {
  return support::Sprintf("{URL:%s HostName:%s IsPrivate:%t IsInAccessible:%t}", URL.value_or("<nil>"), HostName,
                          IsPrivate, IsInAccessible);
}

}  // namespace quorvex::analysis
