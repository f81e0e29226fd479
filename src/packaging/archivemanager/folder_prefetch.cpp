#include "packaging/archivemanager/folder_prefetch.h"

#include "support/start_thread.h"

namespace quorvex::archivemanager {

FolderPrefetch::FolderPrefetch(unsigned threads, size_t window) : window_(window) {
  threads_.reserve(threads);
  // Fewer threads only list less ahead; with none, the walk lists each
  // folder itself.
  (void)support::StartWorkers(threads_, threads, [this] { Work(); });
}

FolderPrefetch::~FolderPrefetch() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (auto& t : threads_) t.join();
}

void FolderPrefetch::Ask(const std::string& path) {
  if (threads_.empty()) return;
  {
    std::lock_guard lock(mu_);
    if (slots_.size() >= window_ || slots_.count(path)) return;
    slots_.emplace(path, Slot{});
    todo_.push_back(path);
  }
  queued_.notify_one();
}

FolderPrefetch::Listing FolderPrefetch::Take(const std::string& path) {
  std::unique_lock lock(mu_);
  auto it = slots_.find(path);
  if (it == slots_.end() || it->second.state == State::Queued) {
    // Not started: the walk lists it itself rather than wait for a thread.
    if (it != slots_.end()) slots_.erase(it);
    lock.unlock();
    return platform::ListDirectoryInfo(path);
  }
  done_.wait(lock, [&] { return it->second.state == State::Done; });
  Listing result = std::move(it->second.result);
  slots_.erase(it);
  return result;
}

void FolderPrefetch::Work() {
  std::unique_lock lock(mu_);
  while (true) {
    queued_.wait(lock, [&] { return stopping_ || !todo_.empty(); });
    if (stopping_) return;
    std::string path = std::move(todo_.front());
    todo_.pop_front();
    auto it = slots_.find(path);
    // Taken by the walk before a thread came to it.
    if (it == slots_.end() || it->second.state != State::Queued) continue;
    it->second.state = State::Listing;
    lock.unlock();
    Listing result = platform::ListDirectoryInfo(path);
    lock.lock();
    // The slot stays while it is being listed: Take waits for it.
    it = slots_.find(path);
    it->second.result = std::move(result);
    it->second.state = State::Done;
    done_.notify_all();
  }
}

}  // namespace quorvex::archivemanager
