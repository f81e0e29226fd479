// A logger that keeps every line for a test to inspect.
#pragma once

#include <mutex>
#include <source_location>
#include <string>
#include <vector>

#include "foundation/lumber/logger.h"
#include "foundation/lumber/lumber.h"

namespace quorvex::testing {

class RecordingLogger final : public lumber::Logger {
 public:
  struct Entry {
    lumber::Level level;
    std::string message;  // as recorded
    std::string caller;
    std::string shown;      // as shown on the console: the message unless it was logged in two forms
    bool onConsole = true;  // false for a line written to the records alone
  };

  void Log(lumber::Level level, std::string message, const std::source_location& where) override {
    std::string shown = message;
    LogShown(level, std::move(shown), std::move(message), where);
  }
  void LogShown(lumber::Level level, std::string shown, std::string recorded,
                const std::source_location& where) override {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.push_back(Entry{level, std::move(recorded), lumber::CallerText(where), std::move(shown)});
  }
  void LogRecorded(lumber::Level level, std::string recorded, const std::source_location& where) override {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.push_back(Entry{level, std::move(recorded), lumber::CallerText(where), "", false});
  }

  std::vector<Entry> Entries() const {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_;
  }

  // The messages of one level, in order.
  std::vector<std::string> Messages(lumber::Level level) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : entries_) {
      if (e.level == level) out.push_back(e.message);
    }
    return out;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
};

}  // namespace quorvex::testing
