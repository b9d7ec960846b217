// harness_probe TITLE EXIT_CODE [TEXT]: a 320x200 Xlib window for the harness's own tests.
// Shows probe_pixel()'s pattern with TEXT in the font's cells from the top-left corner, prints
// "ready" once drawn, "key NAME" for each key press, "close" for each WM_DELETE_WINDOW message,
// and ends with EXIT_CODE when its stdin reaches end of file.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "font.h"
#include "probe_pattern.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: harness_probe TITLE EXIT_CODE [TEXT]\n");
    return 2;
  }
  const char* title = argv[1];
  const char* text = argc > 3 ? argv[3] : "";
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    fprintf(stderr, "harness_probe: no display\n");
    return 1;
  }
  int screen = DefaultScreen(d);
  Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, probe_width, probe_height, 0, 0, 0);
  XStoreName(d, w, title);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False),
                  8, PropModeReplace, reinterpret_cast<const unsigned char*>(title),
                  int(strlen(title)));
  XSizeHints hints = {};
  hints.flags = PMinSize | PMaxSize;
  hints.min_width = hints.max_width = probe_width;
  hints.min_height = hints.max_height = probe_height;
  XSetWMNormalHints(d, w, &hints);
  Atom delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, w, &delete_window, 1);
  XSelectInput(d, w, ExposureMask | KeyPressMask);
  XMapWindow(d, w);

  std::vector<uint32_t> pixels(size_t(probe_width) * probe_height);
  for (int y = 0; y < probe_height; ++y)
    for (int x = 0; x < probe_width; ++x) pixels[size_t(y) * probe_width + x] = probe_pixel(x, y);
  for (int i = 0; text[i] && (i + 1) * 8 <= probe_width; ++i)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 8; ++x)
        pixels[size_t(y) * probe_width + size_t(i * 8 + x)] =
            (font8x16[static_cast<unsigned char>(text[i])][y] & (0x80 >> x)) ? 0xFFFFFF : 0;
  XImage* image = XCreateImage(d, DefaultVisual(d, screen), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(pixels.data()), probe_width, probe_height,
                               32, 0);
  bool said_ready = false;
  for (bool input_open = true;;) {
    // At end of input, one round trip first fetches every event the server sent before it.
    if (!input_open) XSync(d, False);
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == Expose && e.xexpose.count == 0) {
        XPutImage(d, w, DefaultGC(d, screen), image, 0, 0, 0, 0, probe_width, probe_height);
        XSync(d, False);
        if (!said_ready) printf("ready\n");
        said_ready = true;
      } else if (e.type == KeyPress) {
        char bytes[8];
        KeySym sym = NoSymbol;
        XLookupString(&e.xkey, bytes, sizeof bytes, &sym, nullptr);
        const char* name = XKeysymToString(sym);
        printf("key %s state %u\n", name ? name : "?", e.xkey.state);
      } else if (e.type == ClientMessage && Atom(e.xclient.data.l[0]) == delete_window) {
        printf("close\n");
      }
      fflush(stdout);
    }
    if (!input_open) break;
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {0, POLLIN, 0}};
    poll(fds, 2, 100);
    if (fds[1].revents) {
      char buffer[64];
      if (read(0, buffer, sizeof buffer) <= 0) input_open = false;
    }
  }
  image->data = nullptr;  // the vector owns the pixels
  XDestroyImage(image);
  XCloseDisplay(d);
  return atoi(argv[2]);
}
