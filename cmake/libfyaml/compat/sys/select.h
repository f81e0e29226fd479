/* No select() on a file descriptor: libfyaml only waits on a terminal, which
   compat/termios.h already reports as unavailable. */
#ifndef QVX_FY_SYS_SELECT_H
#define QVX_FY_SYS_SELECT_H
#include <sys/time.h>

typedef struct {
  int unused;
} fd_set;
#define FD_ZERO(set) ((void)(set))
#define FD_SET(fd, set) ((void)(fd), (void)(set))
#define FD_ISSET(fd, set) ((void)(fd), (void)(set), 0)

static inline int select(int n, fd_set *r, fd_set *w, fd_set *e, struct timeval *t) {
  (void)n; (void)r; (void)w; (void)e; (void)t;
  return -1;
}
#endif
