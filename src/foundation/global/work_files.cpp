// Names of the files the client keeps in its work folder.
#include <filesystem>
#include <string>

#include "foundation/global/global.h"
#include "support/utf8_path.h"

namespace quorvex::global {

namespace {

std::string JoinWorkFile(std::string_view name) {
  return (support::Utf8Path(WorkDirName) / support::Utf8Path(name)).string();
}

}  // namespace

const std::string& AnalyzeResultPath() {
  static const std::string path = JoinWorkFile("analyze_result.json");
  return path;
}

}  // namespace quorvex::global
