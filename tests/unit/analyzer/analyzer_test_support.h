// Helpers of the analyzer tests: a logger that keeps its lines and a folder
// tree made from a table of files.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "analyzer/analysis/logger.h"

namespace quorvex::testing {

class RecordingAnalyzerLogger final : public analysis::Logger {
 public:
  void Log(analysis::Level level, std::string message, const std::source_location&) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back({level, std::move(message)});
  }
  std::vector<std::string> Messages(analysis::Level level) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const auto& [l, m] : lines_) {
      if (l == level) out.push_back(m);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<analysis::Level, std::string>> lines_;
};

inline void WriteTree(const std::filesystem::path& root, const std::map<std::string, std::string>& files) {
  for (const auto& [name, text] : files) {
    std::filesystem::create_directories((root / name).parent_path());
    std::ofstream(root / name, std::ios::binary) << text;
  }
}

}  // namespace quorvex::testing
