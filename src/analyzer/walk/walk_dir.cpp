/*
 * Holds the non-template parts of WalkDir: the producer that lists the tree and the record of the
 * walk's first error. Produce keeps an explicit stack of opened folders, sends the files it keeps
 * in batches, and leaves closing the channel to its caller.
 */
#include "analyzer/walk/walk_dir.h"

namespace quorvex::walk::detail {

namespace {

struct Frame {
  // Shared, so that queued file items keep their folder open after the frame is popped.
  std::shared_ptr<const platform::TreeFolder> folder;
  std::string path;  // relative; "." for the root
  std::vector<platform::TreeEntry> entries;
  size_t next = 0;
};

std::string ChildPath(const std::string& dir, const std::string& name) {
  // Children of the root get no "./" prefix: "." and "src" give "src".
  return dir == "." ? name : dir + "/" + name;
}

}  // namespace

support::error Produce(const support::Context& ctx, const platform::TreeFolder& root,
                       std::shared_ptr<const platform::TreeFolder> rootShared,
                       const std::function<Verdict(const Entry&)>& skip, size_t batch,
                       support::Channel<FileBatch>& paths, const OnUnreadable& unreadable) {
  Entry rootEntry{".", ".", platform::EntryType::Directory};
  // A pruned root yields no files and no error.
  if (skip(rootEntry) == Verdict::Prune) return nullptr;
  auto listed = root.List();
  if (!listed.ok()) return support::Errorf("walk error: %w", listed.err());

  FileBatch pending;
  auto flush = [&]() -> bool {
    if (pending.empty()) return true;
    FileBatch out;
    out.swap(pending);
    // A failed send is taken to mean the context ended, and the caller returns ctx.Err().
    return paths.Send(std::move(out), ctx);
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{std::move(rootShared), ".", std::move(*listed), 0});
  while (!stack.empty()) {
    if (ctx.Done()) return ctx.Err();
    Frame& frame = stack.back();
    if (frame.next >= frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    // A subfolder is pushed and finished before the rest of this folder's entries, which gives the
    // depth-first order.
    const platform::TreeEntry& e = frame.entries[frame.next++];
    Entry entry{ChildPath(frame.path, e.name), e.name, e.type};
    const Verdict verdict = skip(entry);
    if (entry.type == platform::EntryType::Directory) {
      if (verdict == Verdict::Prune) continue;
      auto sub = frame.folder->OpenFolder(entry.name);
      if (!sub.ok()) {
        if (unreadable) unreadable(entry.path, sub.err());
        continue;
      }
      // The folder is listed before it is pushed, so one that cannot be listed is reported and
      // passed over instead of leaving an empty frame.
      auto subEntries = sub->List();
      if (!subEntries.ok()) {
        if (unreadable) unreadable(entry.path, subEntries.err());
        continue;
      }
      auto shared = std::make_shared<const platform::TreeFolder>(std::move(*sub));
      // `frame` may move when the stack grows: it is not used after this.
      stack.push_back(Frame{std::move(shared), std::move(entry.path), std::move(*subEntries), 0});
      continue;
    }
    if (verdict != Verdict::Visit) continue;
    pending.push_back(FileItem{frame.folder, std::move(entry)});
    if (pending.size() >= batch && !flush()) return ctx.Err();
  }
  if (!flush()) return ctx.Err();
  return nullptr;
}

void FirstError::Report(support::error err) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Later errors are dropped, but each report still calls cancel.
    if (!first_) first_ = std::move(err);
  }
  cancel_();
}

support::error FirstError::Get() {
  std::lock_guard<std::mutex> lock(mu_);
  return first_;
}

}  // namespace quorvex::walk::detail
