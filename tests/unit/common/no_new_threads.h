// For tests of what happens when a thread cannot start: while the object
// lives, every thread the process starts fails to start, as at a limit on
// the user's threads, because the stack it would get is larger than any
// address space. Where the system has no such setting (Windows), Available
// is false and the test skips.
#pragma once

#if defined(__linux__) && defined(__GLIBC__)
#include <pthread.h>
#endif

#include <cstddef>

namespace quorvex::testing {

class NoNewThreads {
 public:
#if defined(__linux__) && defined(__GLIBC__)
  NoNewThreads() {
    if (pthread_getattr_default_np(&saved_) != 0) return;
    kept_ = true;
    pthread_attr_t huge;
    if (pthread_getattr_default_np(&huge) != 0) return;
    set_ = pthread_attr_setstacksize(&huge, size_t{1} << 50) == 0 && pthread_setattr_default_np(&huge) == 0;
    pthread_attr_destroy(&huge);
  }
  ~NoNewThreads() {
    if (set_) pthread_setattr_default_np(&saved_);
    if (kept_) pthread_attr_destroy(&saved_);
  }
  bool Available() const {
    return set_;
  }
#else
  NoNewThreads() = default;
  bool Available() const {
    return false;
  }
#endif
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;

 private:
#if defined(__linux__) && defined(__GLIBC__)
  pthread_attr_t saved_{};
  bool kept_ = false;  // saved_ holds the defaults to put back
  bool set_ = false;
#endif
};

}  // namespace quorvex::testing
