// Keys, clicks and close requests sent to a window through XTEST and ClientMessages.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <map>

#include "internal.h"

namespace harness {
namespace {

void require_xtest(XServer& server) {
  int event, error, major, minor;
  if (!XTestQueryExtension(server.conn, &event, &error, &major, &minor))
    throw Error("the X server " + server.display + " has no XTEST extension");
}

// Moves the pointer into the window and gives it the input focus.
void focus(XServer& server, WindowId window) {
  wait_viewable(server, window);
  Geometry g = client_geometry(server, window);
  last_x_error = 0;
  XTestFakeMotionEvent(server.conn, -1, g.x + std::min(20, g.width / 2),
                       g.y + std::min(20, g.height / 2), CurrentTime);
  XSetInputFocus(server.conn, window, RevertToParent, CurrentTime);
  XSync(server.conn, False);
  if (last_x_error) throw Error("cannot focus window " + hex(uint32_t(window)));
}

}  // namespace

void press_key(XServer& server, WindowId window, const std::string& keys) {
  require_xtest(server);
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    size_t plus = keys.find('+', start);
    // A '+' at the very end is the key "plus" spelled as itself.
    if (plus == std::string::npos || plus + 1 == keys.size()) {
      parts.push_back(keys.substr(start));
      break;
    }
    parts.push_back(keys.substr(start, plus - start));
    start = plus + 1;
  }
  static const std::map<std::string, std::string> modifiers = {
      {"shift", "Shift_L"}, {"ctrl", "Control_L"}, {"control", "Control_L"},
      {"alt", "Alt_L"},     {"super", "Super_L"},  {"meta", "Meta_L"}};
  std::vector<KeyCode> held;
  KeyCode key = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string name = parts[i];
    bool last = i + 1 == parts.size();
    auto m = modifiers.find(name);
    if (!last && m != modifiers.end()) name = m->second;
    else if (!last) throw Error("press_key: unknown modifier \"" + parts[i] + "\" in \"" + keys + "\"");
    KeySym sym = XStringToKeysym(name.c_str());
    if (sym == NoSymbol) throw Error("press_key: unknown key name \"" + name + "\"");
    KeyCode code = XKeysymToKeycode(server.conn, sym);
    if (!code) throw Error("press_key: no key gives \"" + name + "\" on " + server.display);
    if (!last) {
      held.push_back(code);
      continue;
    }
    key = code;
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(server.conn, code, 1, &per_code);
    bool shifted = map && per_code > 1 && map[0] != sym && map[1] == sym;
    if (map) XFree(map);
    if (shifted) held.push_back(XKeysymToKeycode(server.conn, XK_Shift_L));
  }
  focus(server, window);
  for (KeyCode code : held) XTestFakeKeyEvent(server.conn, code, True, CurrentTime);
  XTestFakeKeyEvent(server.conn, key, True, CurrentTime);
  XTestFakeKeyEvent(server.conn, key, False, CurrentTime);
  for (size_t i = held.size(); i-- > 0;) XTestFakeKeyEvent(server.conn, held[i], False, CurrentTime);
  XSync(server.conn, False);
}

void click(XServer& server, WindowId window, int x, int y) {
  require_xtest(server);
  Geometry g = client_geometry(server, window);
  XTestFakeMotionEvent(server.conn, -1, g.x + x, g.y + y, CurrentTime);
  XTestFakeButtonEvent(server.conn, 1, True, CurrentTime);
  XTestFakeButtonEvent(server.conn, 1, False, CurrentTime);
  XSync(server.conn, False);
}

void send_close(XServer& server, WindowId window) {
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom(server, "WM_PROTOCOLS");
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(atom(server, "WM_DELETE_WINDOW"));
  event.xclient.data.l[1] = CurrentTime;
  last_x_error = 0;
  XSendEvent(server.conn, window, False, NoEventMask, &event);
  XSync(server.conn, False);
  if (last_x_error)
    throw Error("send_close: window " + hex(uint32_t(window)) + " refused the message (X error " +
                std::to_string(last_x_error) + ")");
}

}  // namespace harness
