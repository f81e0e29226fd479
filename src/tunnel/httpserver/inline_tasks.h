// A task queue for a server of the library that serves each connection on
// its listening thread, one at a time: for a server whose requests are few,
// small and bounded in time (the connection's limits), which then needs no
// thread beyond its own, and so serves as well at the user's limit of
// threads as anywhere.
#pragma once

namespace httplib {
class TaskQueue;
}  // namespace httplib

namespace quorvex::httpserver {

// For a server's `new_task_queue`, whose library owns the queue it returns.
httplib::TaskQueue* NewInlineTasks();

}  // namespace quorvex::httpserver
