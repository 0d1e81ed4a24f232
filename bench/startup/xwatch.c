// Watches the X server from outside the program under test: prints when each top-level window
// is mapped and, every time the window's pixels change, the colours at three points of it, each
// line with the wall-clock time at which the event arrived. The start-up benchmark reads it to
// learn when a window appears, what it shows first and when the page paints.
//
//   map WINDOW TIME WIDTH HEIGHT
//   paint WINDOW TIME #CENTRE #BOTTOM-LEFT #BOTTOM-RIGHT
//
// "ready" is printed once the watch is set up. Runs until killed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

enum { kMaxWindows = 64 };

struct Watched {
  Window window;
  Damage damage;
  int width, height;
  char last[64];
};

static struct Watched watched[kMaxWindows];
static int watched_count;

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// Windows vanish while they are sampled; such errors only mean there is nothing to see.
static int ignore_errors(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;
}

static void colour_at(Display* display, Window window, int x, int y, char out[8]) {
  snprintf(out, 8, "-");
  XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image)
    return;
  unsigned long pixel = XGetPixel(image, 0, 0);
  snprintf(out, 8, "#%06lx", pixel & 0xffffff);
  XDestroyImage(image);
}

static void sample(Display* display, struct Watched* w, double time) {
  char centre[8], left[8], right[8], line[64];
  colour_at(display, w->window, w->width / 2, w->height / 2, centre);
  colour_at(display, w->window, 8, w->height - 8, left);
  colour_at(display, w->window, w->width - 24, w->height - 8, right);
  snprintf(line, sizeof line, "%s %s %s", centre, left, right);
  if (strcmp(line, w->last) == 0)
    return;
  strcpy(w->last, line);
  printf("paint 0x%lx %.6f %s\n", w->window, time, line);
  fflush(stdout);
}

int main(void) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fputs("xwatch: cannot open the display\n", stderr);
    return 1;
  }
  int damage_event, damage_error;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
    fputs("xwatch: the X server has no DAMAGE extension\n", stderr);
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  puts("ready");
  fflush(stdout);

  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    double time = now();
    if (event.type == MapNotify && event.xmap.event == root && !event.xmap.override_redirect) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display, event.xmap.window, &attributes))
        continue;
      printf("map 0x%lx %.6f %d %d\n", event.xmap.window, time, attributes.width,
             attributes.height);
      fflush(stdout);
      if (watched_count == kMaxWindows)
        continue;
      struct Watched* w = &watched[watched_count++];
      memset(w, 0, sizeof *w);
      w->window = event.xmap.window;
      w->width = attributes.width;
      w->height = attributes.height;
      w->damage = XDamageCreate(display, w->window, XDamageReportNonEmpty);
      sample(display, w, time);
    } else if (event.type == ConfigureNotify) {
      for (int i = 0; i < watched_count; ++i) {
        if (watched[i].window == event.xconfigure.window) {
          watched[i].width = event.xconfigure.width;
          watched[i].height = event.xconfigure.height;
        }
      }
    } else if (event.type == damage_event + XDamageNotify) {
      XDamageNotifyEvent* d = (XDamageNotifyEvent*)&event;
      XDamageSubtract(display, d->damage, None, None);
      for (int i = 0; i < watched_count; ++i) {
        if (watched[i].damage == d->damage)
          sample(display, &watched[i], time);
      }
    }
  }
}
