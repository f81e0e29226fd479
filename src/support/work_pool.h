// Work that fans out over many items (the files of a download, the blobs of a
// container): a fixed number of workers, the calling thread among them, each
// taking the next item from one queue until none is left. Threads, and what
// each of them holds, stay bounded by the workers however many items there
// are.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "support/context.h"
#include "support/error.h"

namespace quorvex::support {

struct PoolOutcome {
  // One per item, in item order: nil when its work succeeded, else what
  // kept it from succeeding (see RunPool). Never a success that did not
  // happen.
  std::vector<error> items;
  // The first worker thread that could not start, or nil: the work went on
  // with fewer workers, which the caller may want to say.
  error startFailure;
};

// Runs `work(i)` for each i in [0, count) on up to `workers` workers (at
// least one: the calling thread), in order of i as workers come free, and
// returns when every item has an outcome. An item's outcome is the error its
// work returned, the text of an exception its work threw, or, for an item no
// worker took before `ctx` ended, the context's error: once `ctx` has ended
// no worker takes another item, and the items under way end as their work
// does. A worker thread that cannot start leaves its share to the others.
PoolOutcome RunPool(const Context& ctx, size_t count, int workers, const std::function<error(size_t)>& work);

// What a task's call of `fn` ends with: its error, or the text of an
// exception it threw (no memory to spare has a text of its own that needs
// none).
error CallGuarded(const std::function<error()>& fn);

}  // namespace quorvex::support
