#include "platform/staged_files.h"

#include <mutex>
#include <set>

#include "platform/file_tree.h"

namespace quorvex::platform {
namespace {

struct Registry {
  std::mutex mu;
  std::set<std::string> paths;
};

// Never destroyed: the process may end at once while other threads still
// stage or remove files.
Registry& TheRegistry() {
  static auto* registry = new Registry();
  return *registry;
}

}  // namespace

void StageFile(const std::string& path) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.paths.insert(path);
}

support::error RemoveStagedFile(const std::string& path) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.paths.erase(path);
  return RemoveFile(path);
}

void KeepStagedFile(const std::string& path) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.paths.erase(path);
}

void RemoveEveryStagedFile() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  for (const std::string& path : r.paths) (void)RemoveFile(path);
  r.paths.clear();
}

}  // namespace quorvex::platform
