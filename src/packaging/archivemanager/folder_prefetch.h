// Folder listings made ahead of a walk on threads of their own: while the
// walk goes through a folder's entries, the sub-folders it will enter are
// listed, each entry with its Lstat facts, so that the walk itself only
// decides and hands on. At most `window` listings wait at once.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/file_tree.h"
#include "support/result.h"

namespace quorvex::archivemanager {

class FolderPrefetch {
 public:
  using Listing = support::Result<std::vector<platform::NamedFileInfo>>;

  FolderPrefetch(unsigned threads, size_t window);
  // Stops the threads; listings not taken are dropped.
  ~FolderPrefetch();
  FolderPrefetch(const FolderPrefetch&) = delete;
  FolderPrefetch& operator=(const FolderPrefetch&) = delete;

  // Asks for `path` to be listed ahead; does nothing when the window is full
  // or the path was asked for already.
  void Ask(const std::string& path);
  // The listing of `path`: the one made ahead (waiting for it when it is
  // being made), else made here and now.
  Listing Take(const std::string& path);

 private:
  enum class State { Queued, Listing, Done };
  struct Slot {
    State state = State::Queued;
    Listing result = std::vector<platform::NamedFileInfo>{};
  };
  void Work();

  const size_t window_;
  std::mutex mu_;
  std::condition_variable queued_;
  std::condition_variable done_;
  std::deque<std::string> todo_;
  std::unordered_map<std::string, Slot> slots_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quorvex::archivemanager
