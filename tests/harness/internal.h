// What the harness's files share: Xlib error recording, small text and folder helpers, and the
// child set-up that every started program gets. Private to the harness library.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "harness.h"

namespace harness {

// Xlib reports protocol errors through one process-wide handler: it records the last error so
// that each caller can check it after XSync, instead of Xlib's default of ending the process.
extern int last_x_error;
int record_x_error(Display*, XErrorEvent* event);

void sleep_ms(int ms);
// A fresh folder /tmp/harness-<what>-XXXXXX; throws when it cannot be made.
std::string make_temp_dir(const char* what);
void remove_dir(const std::string& dir);
// A whole file's bytes; empty when it cannot be read.
std::string read_text(const std::string& path);
std::string seconds_text(double s);  // "1.5 s"
std::string hex(uint32_t value);     // "0x00ABCD"

// In a child between fork and exec: undoes the harness's SIGPIPE setting (send_input ignores
// it; the program must not) and has the kernel send SIGTERM when the harness dies, so that a
// test killed for its time leaves no server behind. (The kernel watches the forking thread: a
// harness object made on a thread that ends early loses its children with it.)
void die_with(pid_t parent);

Atom atom(XServer& server, const char* name);
// The window's attributes, or false when it is gone.
bool attributes(XServer& server, WindowId window, XWindowAttributes* attrs);

}  // namespace harness
