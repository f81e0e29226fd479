// WalkDir: a parallel walk over a folder tree. One producer lists the folders
// depth first in name order and hands the files it keeps to one worker per
// processor over a bounded queue; the workers open and process the files and
// hand their results over a second bounded queue to the caller's own thread.
// Every thread the walk starts has ended when WalkDir returns.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/project_tree.h"
#include "support/start_thread.h"
#include "support/channel.h"
#include "support/context.h"
#include "support/format.h"
#include "support/result.h"

namespace quorvex::walk {

// One entry as the walk meets it; the path is relative to the root ("/"
// between elements, never a leading "./"), the root itself ".".
struct Entry {
  std::string path;
  std::string name;
  platform::EntryType type = platform::EntryType::Other;
};

enum class Verdict {
  Visit,  // a file: hand it to a worker; a folder: descend
  Skip,   // a file: pass over it; a folder: descend, but hand nothing of itself on
  Prune,  // a folder: do not descend
};

struct WalkOptions {
  // Workers that read files; 0: one per processor.
  unsigned workers = 0;
  // Room in each of the two queues, per worker, in batches.
  size_t queuePerWorker = 2;
  // Files handed over together: one hand-over per batch, not per file, keeps
  // the threads from waking each other for every small file.
  size_t batch = 64;
};

// What the walk could not read and passed over (a folder it cannot list, a
// file it cannot open). The root itself failing ends the walk instead.
using OnUnreadable = std::function<void(const std::string& path, const support::error& err)>;

namespace detail {

struct FileItem {
  std::shared_ptr<const platform::TreeFolder> folder;
  Entry entry;
};
using FileBatch = std::vector<FileItem>;

// Lists the tree below `root` and sends the files to keep. Returns nil, the
// root's error, or the context's error when a send was cut short.
support::error Produce(const support::Context& ctx, const platform::TreeFolder& root,
                       std::shared_ptr<const platform::TreeFolder> rootShared,
                       const std::function<Verdict(const Entry&)>& skip, size_t batch,
                       support::Channel<FileBatch>& paths, const OnUnreadable& unreadable);

// The first error of any thread of the walk; each one reported also cancels
// the walk.
class FirstError {
 public:
  explicit FirstError(const support::CancelHandle& cancel) : cancel_(cancel) {}
  void Report(support::error err);
  support::error Get();

 private:
  const support::CancelHandle& cancel_;
  std::mutex mu_;
  support::error first_;
};

template <class R>
using OnFile = std::function<support::Result<R>(const Entry&, platform::TreeFile&, std::string&)>;

// Opens and processes the files of one batch into `done`; false once
// `onFile` failed (reported to `errors`).
template <class R>
bool ProcessBatch(FileBatch& batch, const OnFile<R>& onFile, const OnUnreadable& unreadable, std::string& scratch,
                  std::vector<R>& done, FirstError& errors) {
  for (auto& item : batch) {
    auto file = item.folder->OpenFile(item.entry.name);
    if (!file.ok()) {
      if (unreadable) unreadable(item.entry.path, file.err());
      continue;
    }
    if (file->size() == 0) continue;
    auto result = onFile(item.entry, *file, scratch);
    if (!result.ok()) {
      errors.Report(result.err());
      return false;
    }
    done.push_back(std::move(*result));
  }
  return true;
}

// One worker: batches of files in, batches of results out, until the files
// run out, a file fails or the walk is cancelled. Its buffer serves all its
// files.
template <class R>
void ProcessFiles(const support::Context& walkCtx, support::Channel<FileBatch>& paths,
                  support::Channel<std::vector<R>>& results, const OnFile<R>& onFile, const OnUnreadable& unreadable,
                  FirstError& errors) {
  std::string scratch;
  while (auto batch = paths.Receive(walkCtx)) {
    std::vector<R> done;
    done.reserve(batch->size());
    if (!ProcessBatch(*batch, onFile, unreadable, scratch, done, errors)) return;
    if (!done.empty() && !results.Send(std::move(done), walkCtx)) return;
  }
}

// Hands every result to `onResult` on the caller's thread until the results
// run out or it fails (reported to `errors`).
template <class R>
void ConsumeResults(support::Channel<std::vector<R>>& results, const std::function<support::error(R)>& onResult,
                    FirstError& errors) {
  while (auto batch = results.Receive()) {
    for (auto& result : *batch) {
      if (auto err = onResult(std::move(result))) {
        errors.Report(err);
        return;
      }
    }
  }
}

}  // namespace detail

// Walks `root`. `skip` decides on every entry from its path, name and type
// alone, so that nothing is looked at that no rule needs; a regular file it
// keeps that turns out empty once open is passed over; `onFile` processes an
// open file on a worker, with a buffer that worker keeps for all its files
// (holding whatever the last one left), so a reader need not allocate per
// file; `onResult` takes each result on the caller's thread. The first
// error of any of them, or of the context, ends the walk and is returned.
template <class R>
support::error WalkDir(const support::Context& ctx, const std::string& root, const WalkOptions& options,
                       const std::function<Verdict(const Entry&)>& skip, const detail::OnFile<R>& onFile,
                       const std::function<support::error(R)>& onResult, const OnUnreadable& unreadable) {
  auto opened = platform::TreeFolder::Open(root);
  if (!opened.ok()) return support::Errorf("walk error: %w", opened.err());
  auto rootFolder = std::make_shared<const platform::TreeFolder>(std::move(*opened));

  const unsigned workers = options.workers ? options.workers : platform::ProcessorCount();
  const size_t room = std::max<size_t>(1, options.queuePerWorker * workers);
  support::Channel<detail::FileBatch> paths(room);
  support::Channel<std::vector<R>> results(room);
  auto [walkCtx, cancel] = support::WithCancel(ctx);
  detail::FirstError errors(cancel);

  std::vector<std::thread> threads;
  threads.reserve(workers + 1);
  auto producer = support::StartThread([&] {
    if (auto err = detail::Produce(walkCtx, *rootFolder, rootFolder, skip, std::max<size_t>(1, options.batch), paths,
                                   unreadable)) {
      errors.Report(err);
    }
    paths.Close();
  });
  if (!producer.ok()) return producer.err();
  threads.push_back(std::move(*producer));
  std::atomic<unsigned> running{workers};
  // Fewer workers only make the walk slower; with none, it cannot go on.
  auto notStarted = support::StartWorkers(threads, workers, [&] {
    detail::ProcessFiles<R>(walkCtx, paths, results, onFile, unreadable, errors);
    if (running.fetch_sub(1) == 1) results.Close();
  });
  const unsigned missing = workers - static_cast<unsigned>(threads.size() - 1);
  if (missing == workers) errors.Report(notStarted);
  if (missing > 0 && running.fetch_sub(missing) == missing) results.Close();
  detail::ConsumeResults<R>(results, onResult, errors);
  // Whatever ended the loop, the threads stop at their next hand-over.
  cancel();
  paths.Close();
  results.Close();
  for (auto& t : threads) t.join();
  if (auto first = errors.Get()) return first;
  return ctx.Err();
}

}  // namespace quorvex::walk
