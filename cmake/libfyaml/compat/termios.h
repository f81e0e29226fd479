/* No terminal control: libfyaml's terminal queries report failure and its
   diagnostics keep their default width. */
#ifndef QVX_FY_TERMIOS_H
#define QVX_FY_TERMIOS_H

struct termios {
  unsigned c_iflag, c_oflag, c_cflag, c_lflag;
  unsigned char c_cc[32];
};
#define TCSANOW 0

static inline int tcgetattr(int fd, struct termios *t) {
  (void)fd; (void)t;
  return -1;
}
static inline int tcsetattr(int fd, int when, const struct termios *t) {
  (void)fd; (void)when; (void)t;
  return -1;
}
static inline void cfmakeraw(struct termios *t) { (void)t; }
#endif
