// Windows programs under Wine: the prefix's environment and their windows.

#include <X11/Xlib.h>

#include "internal.h"

namespace harness {

std::vector<std::string> wine_env(const std::string& prefix) {
  return {"WINEPREFIX=" + prefix, "WINEARCH=win32", "WINEDEBUG=-all"};
}

WindowId find_wine_window(XServer& server, const std::string& title, Process& process,
                          int client_width, int client_height, double timeout_s) {
  WindowId window = find_window(server, title, process, timeout_s);
  if (window == 0) return 0;
  wait_viewable(server, window, timeout_s);
  Geometry whole = client_geometry(server, window);
  if (whole.width == client_width && whole.height == client_height) return window;
  int side = (whole.width - client_width) / 2;
  int caption = whole.height - client_height - side;
  if (side < 0 || caption < 0)
    throw Error("the Wine window " + hex(uint32_t(window)) + " is " + std::to_string(whole.width) + "x" +
                std::to_string(whole.height) + ", smaller than its client area");
  set_client_area(window, Geometry{side, caption, client_width, client_height});
  return window;
}

}  // namespace harness
