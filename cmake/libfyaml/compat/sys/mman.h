/* No file mapping: libfyaml reads a file through stdio when mapping fails. */
#ifndef QVX_FY_SYS_MMAN_H
#define QVX_FY_SYS_MMAN_H
#include <stddef.h>
#include <sys/types.h>

#define PROT_READ 1
#define MAP_PRIVATE 2
#define MAP_FAILED ((void *)-1)

static inline void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
  (void)addr; (void)length; (void)prot; (void)flags; (void)fd; (void)offset;
  return MAP_FAILED;
}
static inline int munmap(void *addr, size_t length) {
  (void)addr; (void)length;
  return -1;
}
#endif
