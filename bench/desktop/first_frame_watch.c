/* What a program's window shows from its start, for the desktop start bench:
 * starts the program in a process group of its own, reads the screen under
 * the window with the given title every 20 ms, and prints (ms since exec)
 *
 *   map=<first read with the window on screen> first=<first read that is not
 *   one colour> settled=<the read after which the window stayed unchanged for
 *   SETTLE ms> black=<reads between map and first that were all black>
 *   first_black=<the first of them> reads=<reads with the window on screen>
 *
 * (-1 for what did not happen within LIMIT ms), then ends the program's group
 * and waits for it. Built by the bench script.
 *
 *   first_frame_watch TITLE SETTLE LIMIT program [arguments...] */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static const long kReadEveryMs = 20;

static long now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

/* The top-level window named `title` (no window manager: a child of the
 * root), or 0. */
static Window find_window(Display *display, const char *title) {
  Window root = 0, parent = 0, *children = NULL, found = 0;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char *name = NULL;
    if (XFetchName(display, children[i], &name) && name) {
      if (strcmp(name, title) == 0) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

/* Waits up to 10 s for no window named `title`; false if one stays. */
static int window_gone(Display *display, const char *title) {
  const long until = now_ms() + 10000;
  while (find_window(display, title) != 0) {
    if (now_ms() > until) return 0;
    struct timespec pause = {0, 20000000L};
    nanosleep(&pause, NULL);
  }
  return 1;
}

struct Read {
  int on_screen;
  int all_black;
  int one_colour;
  uint64_t hash;
};

/* What the screen shows where the window is. */
static struct Read read_window(Display *display, Window window) {
  struct Read read = {0, 0, 0, 0};
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return read;
  int x = attributes.x, y = attributes.y, width = attributes.width, height = attributes.height;
  const int screen_width = DisplayWidth(display, DefaultScreen(display));
  const int screen_height = DisplayHeight(display, DefaultScreen(display));
  if (x < 0) width += x, x = 0;
  if (y < 0) height += y, y = 0;
  if (x + width > screen_width) width = screen_width - x;
  if (y + height > screen_height) height = screen_height - y;
  if (width <= 0 || height <= 0) return read;
  XImage *image = XGetImage(display, DefaultRootWindow(display), x, y, (unsigned)width, (unsigned)height, AllPlanes,
                            ZPixmap);
  if (!image) return read;
  read.on_screen = 1;
  read.all_black = 1;
  read.one_colour = 1;
  uint64_t hash = 1469598103934665603ULL;
  const unsigned long first = XGetPixel(image, 0, 0) & 0xffffff;
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const unsigned long pixel = XGetPixel(image, column, row) & 0xffffff;
      if (pixel != 0) read.all_black = 0;
      if (pixel != first) read.one_colour = 0;
      hash = (hash ^ pixel) * 1099511628211ULL;
    }
  }
  read.hash = hash;
  XDestroyImage(image);
  return read;
}

/* Windows come and go between the listing and the reads: such a read just
 * finds nothing. */
static int ignore_error(Display *display, XErrorEvent *error) {
  (void)display, (void)error;
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s TITLE SETTLE_MS LIMIT_MS program [arguments...]\n", argv[0]);
    return 2;
  }
  const char *title = argv[1];
  const long settle = atol(argv[2]);
  const long limit = atol(argv[3]);
  Display *display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "no X display\n");
    return 2;
  }
  XSetErrorHandler(ignore_error);
  /* A window of that name from an earlier start must be gone first. */
  if (!window_gone(display, title)) {
    fprintf(stderr, "a window named %s is still on the X server\n", title);
    return 2;
  }
  const long start = now_ms();
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    setpgid(0, 0);
    /* The program's output goes with the watcher's errors, not its line. */
    dup2(2, 1);
    execvp(argv[4], argv + 4);
    _exit(127);
  }
  setpgid(child, child);

  long map = -1, first = -1, settled = -1, changed = -1;
  int black = 0, reads = 0, ended = 0;
  long first_black = -1;
  uint64_t last = 0;
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (;;) {
    const long at = now_ms() - start;
    if (waitpid(child, NULL, WNOHANG) == child) ended = 1;
    if (at > limit || ended) break;
    Window window = find_window(display, title);
    struct Read read = window ? read_window(display, window) : (struct Read){0, 0, 0, 0};
    if (read.on_screen) {
      ++reads;
      if (map < 0) map = at;
      if (first < 0 && read.all_black && ++black == 1) first_black = at;
      if (first < 0 && !read.one_colour) first = at;
      if (changed < 0 || read.hash != last) changed = at, last = read.hash;
      if (first >= 0 && at - changed >= settle) {
        settled = changed;
        break;
      }
    }
    next.tv_nsec += kReadEveryMs * 1000000L;
    if (next.tv_nsec >= 1000000000L) next.tv_nsec -= 1000000000L, ++next.tv_sec;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
  }
  printf("map=%ld first=%ld settled=%ld black=%d first_black=%ld reads=%d%s\n", map, first, settled, black,
         first_black, reads, ended ? " ended" : "");
  fflush(stdout);
  kill(-child, SIGTERM);
  const long asked = now_ms();
  while (!ended && waitpid(child, NULL, WNOHANG) != child) {
    if (now_ms() - asked > 10000) kill(-child, SIGKILL);
    struct timespec pause = {0, 20000000L};
    nanosleep(&pause, NULL);
  }
  /* What the program's group left behind goes too. */
  kill(-child, SIGKILL);
  (void)window_gone(display, title);
  XCloseDisplay(display);
  return 0;
}
