// The job ID of a run as the pipeline writes it once the job exists and other
// tasks (the run step on a signal, the run-time API server) read it at any
// time. Reads and the write are serialised, so a reader sees either the empty
// text or the whole ID.
#pragma once

#include <mutex>
#include <string>
#include <utility>

namespace quorvex::core {

class JobIDCell {
 public:
  JobIDCell() = default;
  JobIDCell(const JobIDCell&) = delete;
  JobIDCell& operator=(const JobIDCell&) = delete;

  void Set(std::string id) {
    std::lock_guard<std::mutex> lock(mu_);
    id_ = std::move(id);
  }
  // Empty until Set.
  std::string Get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return id_;
  }

 private:
  mutable std::mutex mu_;
  std::string id_;
};

}  // namespace quorvex::core
