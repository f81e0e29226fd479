#include "platform/staged_files.h"

#include <mutex>
#include <set>
#include <utility>

#include "platform/file_tree.h"
#include "platform/files.h"

namespace quorvex::platform {
namespace {

// A path twice in the list is held by two objects: it stays listed until
// both have let it go.
struct Registry {
  std::mutex mu;
  std::multiset<std::string> paths;
};

// Never destroyed: the process may end at once while other threads still
// stage or remove files.
Registry& TheRegistry() {
  static auto* registry = new Registry();
  return *registry;
}

void List(const std::string& path) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.paths.insert(path);
}

void Unlist(const std::string& path) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  if (auto it = r.paths.find(path); it != r.paths.end()) r.paths.erase(it);
}

}  // namespace

StagedFile::StagedFile(std::string path) : path_(std::move(path)) {
  if (!path_.empty()) List(path_);
}

StagedFile::StagedFile(StagedFile&& other) noexcept : path_(std::exchange(other.path_, std::string())) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    (void)Remove();
    path_ = std::exchange(other.path_, std::string());
  }
  return *this;
}

StagedFile::~StagedFile() {
  (void)Remove();
}

support::error StagedFile::Remove() {
  if (path_.empty()) return nullptr;
  const std::string path = std::exchange(path_, std::string());
  // Removed before it leaves the list: a process that ends in between still
  // removes it.
  support::error err = RemoveFile(path);
  Unlist(path);
  return err;
}

void StagedFile::Keep() {
  if (!path_.empty()) Unlist(std::exchange(path_, std::string()));
}

support::error StagedFile::Commit(const std::string& target) {
  if (path_.empty()) return support::New("nothing staged to move into place");
  if (support::error err = ReplaceFile(path_, target)) {
    (void)Remove();
    return err;
  }
  // Off the list once it has its name: a process that ends in between
  // removes a name no longer there.
  Unlist(std::exchange(path_, std::string()));
  return nullptr;
}

void RemoveEveryStagedFile() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  for (const std::string& path : r.paths) (void)RemoveFile(path);
  r.paths.clear();
}

}  // namespace quorvex::platform
