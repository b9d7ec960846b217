// Real-window test harness: a private Xvfb (optionally with the jwm window manager), programs run
// on it with captured output, windows found by title, exact screenshots, text rows read back with
// the 8x16 code page 437 font, keys sent through XTEST and close requests.
//
// Every failure throws harness::Error with a message that says what was awaited and what was seen;
// under GoogleTest an uncaught one fails the test with that message. Every wait has a timeout, and
// every process the harness starts is stopped by its id when its owner goes away. Use it from one
// thread.
//
// A typical test:
//   harness::XServer server;                                  // private Xvfb, gone at scope end
//   harness::Process program(server, path, {}, folder);       // DISPLAY set, output captured
//   harness::WindowId w = harness::find_window(server, "jpgtest", program);   // 0: it ended
//   harness::Screenshot shot = harness::wait_rows(server, w,
//       [](const std::vector<std::string>& rows) { return !rows[0].empty(); });
//   harness::press_key(server, w, "Return");
//   harness::Exit e = program.wait();                          // e.code, e.out, e.err
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display, kept out of this header so tests don't get Xlib's macros

namespace harness {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using WindowId = unsigned long;  // an X window id

// A private Xvfb on a free display (1024x768, depth 24, no TCP), with the harness's own
// connection to it. With `window_manager` jwm runs on it too, so windows get a frame with a close
// button. Both are stopped (TERM, then KILL) by their pids on destruction, and get SIGTERM from
// the kernel should the harness's process die without it.
struct XServer {
  explicit XServer(bool window_manager = false, double timeout_s = 10);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  // Closes the harness's connection and stops jwm and Xvfb now, so that a test can see how its
  // programs take the loss of their display. Nothing else may use the server afterwards.
  void stop();

  std::string display;          // ":N"
  _XDisplay* conn = nullptr;    // the harness's connection
  pid_t xvfb_pid = -1;
  pid_t wm_pid = -1;
  std::string dir;              // private temporary folder (server log, wm config), removed at end
};

// How a program ended.
struct Exit {
  int code = -1;    // exit code, or -1 when killed by a signal
  int signal = 0;   // the signal that ended it, or 0
  std::string out;  // everything written to stdout
  std::string err;  // everything written to stderr
  std::string describe() const;  // "exit code 0" / "killed by signal 11 (Segmentation fault)"
};

// A program started on a server: DISPLAY set to it (unless `env` sets DISPLAY), the harness's
// environment plus `env` ("NAME=VALUE" each, overriding), working folder `dir` (empty: the current one), stdout and
// stderr captured to files, stdin a pipe held open until close_stdin() or wait(). Killed by its
// pid on destruction if still running.
struct Process {
  Process(const XServer& server, const std::string& path, const std::vector<std::string>& args = {},
          const std::string& dir = "", const std::vector<std::string>& env = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool running();                   // false once it has ended (its Exit is then kept)
  void close_stdin();               // the program reads end of file from then on
  void send_input(const std::string& text);  // writes to its stdin; throws once that is closed
  Exit wait(double timeout_s = 10); // closes stdin, waits; on timeout kills it and throws
  std::string out() const;          // stdout so far
  std::string err() const;          // stderr so far
  // Polls stdout until it contains `text`; throws when the program ends first or on timeout.
  void wait_output(const std::string& text, double timeout_s = 10);
  // Name and pid, for messages.
  std::string name() const;

  pid_t pid = -1;
  std::string path;
  std::string capture_dir;  // holds stdout.txt and stderr.txt, removed on destruction
  int stdin_fd = -1;
  bool ended = false;
  Exit result;
};

// A screenshot: width x height pixels 0x00RRGGBB, rows from the top.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// The first window (depth first from the root) whose WM_NAME or _NET_WM_NAME equals `title`,
// polling every 20 ms; throws on timeout, naming the titles it saw.
WindowId find_window(XServer& server, const std::string& title, double timeout_s = 10);
// As find_window, but also gives up (returning 0) as soon as `process` has ended.
WindowId find_window(XServer& server, const std::string& title, Process& process,
                     double timeout_s = 10);
// Whether the window still exists.
bool window_exists(XServer& server, WindowId window);
// Polls until the window no longer exists; throws on timeout. A program's windows outlive its
// exit briefly, until the server has handled the closed connection.
void wait_gone(XServer& server, WindowId window, double timeout_s = 10);
// Polls until the window is mapped and viewable; throws on timeout.
void wait_viewable(XServer& server, WindowId window, double timeout_s = 10);

// Window properties; an absent property gives "" / false.
std::string wm_name(XServer& server, WindowId window);       // WM_NAME
// WM_NAME decoded to UTF-8 from whatever it is stored in (STRING, COMPOUND_TEXT, UTF8_STRING).
std::string wm_name_utf8(XServer& server, WindowId window);
std::string net_wm_name(XServer& server, WindowId window);   // _NET_WM_NAME (UTF8_STRING)
struct SizeHints {
  bool has_min = false, has_max = false;
  int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
};
SizeHints size_hints(XServer& server, WindowId window);     // WM_NORMAL_HINTS
bool supports_delete(XServer& server, WindowId window);      // WM_DELETE_WINDOW in WM_PROTOCOLS
// The names in an ATOM-list property, such as the window manager's _NET_WM_ALLOWED_ACTIONS.
std::vector<std::string> atom_names(XServer& server, WindowId window, const std::string& property);
struct Geometry {
  int x = 0, y = 0;  // position relative to the root window
  int width = 0, height = 0;
};
Geometry client_geometry(XServer& server, WindowId window);  // the window's own area
// The window manager's frame around `window` (its top-level ancestor below the root); the window
// itself when nothing reparented it.
WindowId frame_of(XServer& server, WindowId window);

// An exact copy of the window's client area (XGetImage); the window must be viewable. Parts that
// other windows cover read as black on Xvfb.
Screenshot screenshot(XServer& server, WindowId window);
// Makes every later screenshot of `window` (and so every wait and read-back on it) show only
// `area`, given relative to the window: for a program whose frame is drawn inside its own X
// window, as Wine does without a window manager. Input coordinates stay the window's. An empty
// area (width 0) gives the whole window again.
void set_client_area(WindowId window, const Geometry& area);

// The environment that runs a Windows program, started as `wine PROGRAM.exe`, in the 32-bit
// prefix `prefix` (made and booted beforehand, see tests/win32/wine-prefix.sh), with Wine's own
// messages silenced.
std::vector<std::string> wine_env(const std::string& prefix);
// find_window for a Wine window with a client area of client_width x client_height: waits until
// it is viewable and, when Wine drew its frame inside it, sets its client area (the frame's sides
// and bottom equally wide, the caption above). 0 when `process` ended first.
WindowId find_wine_window(XServer& server, const std::string& title, Process& process,
                          int client_width, int client_height, double timeout_s = 20);

// Writes an 8-bit RGB PNG; throws when the file can't be written.
void save_png(const Screenshot& shot, const std::string& path);
// Reads a PNG file as packed 8-bit RGB rows and sets its size; empty when it can't be read.
std::vector<uint8_t> read_png_rgb(const std::string& path, int* width, int* height);

// Reads the text grid back: every 8x16 cell whose pixels are all white (0xFFFFFF) or black and
// form one of the font's glyphs gives that glyph's code page 437 byte (printable ASCII first when
// glyphs look alike, blank cells a space); any other cell gives `unknown`. One string per row of
// cells, trailing spaces removed.
std::vector<std::string> read_rows(const Screenshot& shot, char unknown = '?');

using RowsPredicate = std::function<bool(const std::vector<std::string>& rows)>;
// Polls screenshots every 20 ms until `done(read_rows(shot))` holds; returns the last screenshot.
// Throws on timeout (or when `process`, if given, ends first), quoting the rows last read.
Screenshot wait_rows(XServer& server, WindowId window, const RowsPredicate& done,
                     double timeout_s = 10, Process* process = nullptr);
// Polls until a screenshot equals `expected` exactly; throws on timeout with the first
// difference.
void wait_screenshot(XServer& server, WindowId window, const Screenshot& expected,
                     double timeout_s = 10);
// Where two screenshots first differ, as "size 640x480 vs 320x200" or "pixel (x, y): 0x.. vs
// 0x.. (N pixels differ)"; empty when equal.
std::string first_difference(const Screenshot& got, const Screenshot& want);

// Presses and releases keys through XTEST after moving the pointer into the window and giving it
// the input focus. `keys` is one key or a chord in xdotool's spelling: a keysym name ("a", "A",
// "Return", "Up", "F11", "Shift_L") or modifiers joined with '+' ("shift+a", "ctrl+c", "alt+x").
// Shift is added by itself when the keysym needs it ("A", "exclam"). Caps_Lock and Num_Lock
// toggle the server's lock state for every key after them.
void press_key(XServer& server, WindowId window, const std::string& keys);

// Sends the WM_PROTOCOLS / WM_DELETE_WINDOW ClientMessage to the window, as a window manager
// does when its close button is clicked.
void send_close(XServer& server, WindowId window);
// Clicks button 1 at (x, y) relative to `window` through XTEST.
void click(XServer& server, WindowId window, int x, int y);

// Seconds on the monotonic clock, for the harness's own polling.
double now_s();

}  // namespace harness
