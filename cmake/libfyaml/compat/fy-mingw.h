/* Included before every libfyaml source in the mingw-w64 build. */
#ifndef QVX_FY_MINGW_H
#define QVX_FY_MINGW_H

#include <unistd.h>

/* libfyaml rounds buffer sizes up to a page; Windows' page is 4 KiB. */
#ifndef _SC_PAGESIZE
#define _SC_PAGESIZE 30
#endif
static inline long qvx_fy_sysconf(int name) {
  return name == _SC_PAGESIZE ? 4096L : -1L;
}
#define sysconf qvx_fy_sysconf

#endif
