#include "harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <png.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "font.h"

extern char** environ;

namespace harness {
namespace {

// Xlib reports protocol errors through one process-wide handler: it records the last error so
// that each caller can check it after XSync, instead of Xlib's default of ending the process.
int last_x_error = 0;

int record_x_error(Display*, XErrorEvent* event) {
  last_x_error = event->error_code;
  return 0;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string make_temp_dir(const char* what) {
  std::string pattern = std::string("/tmp/harness-") + what + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data()))
    throw Error("cannot create a temporary folder " + pattern + ": " + strerror(errno));
  return buffer.data();
}

void remove_dir(const std::string& dir) {
  std::error_code ignored;
  if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string seconds_text(double s) {
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%.1f s", s);
  return buffer;
}

std::string hex(uint32_t value) {
  char buffer[16];
  snprintf(buffer, sizeof buffer, "0x%06X", value);
  return buffer;
}

std::string quote_rows(const std::vector<std::string>& rows) {
  size_t used = rows.size();
  while (used > 0 && rows[used - 1].empty()) --used;
  if (used == 0) return "  (every row blank)\n";
  std::string text;
  for (size_t i = 0; i < used; ++i) text += "  " + std::to_string(i + 1) + ": \"" + rows[i] + "\"\n";
  return text;
}

// Ends a child: TERM, up to 2 s of grace, then KILL; always reaps it.
void stop_pid(pid_t pid) {
  if (pid <= 0) return;
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == pid) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    sleep_ms(10);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

// In a child between fork and exec: undoes the harness's SIGPIPE setting (send_input ignores
// it; the program must not) and has the kernel send SIGTERM when the harness dies, so that a
// test killed for its time leaves no server behind. (The kernel watches the forking thread: a
// harness object made on a thread that ends early loses its children with it.)
void die_with(pid_t parent) {
  signal(SIGPIPE, SIG_DFL);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
}

// Starts `argv` with stdin from /dev/null and stdout and stderr appended to `log`; `keep_fd`
// stays open in the child. Throws when fork fails; a failed exec shows as exit code 127.
pid_t spawn_logged(const std::vector<std::string>& argv, const std::string& log, int keep_fd = -1) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t parent = getpid();
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || in < 0) {
    int e = errno;
    if (out >= 0) close(out);
    if (in >= 0) close(in);
    throw Error("cannot open " + log + ": " + strerror(e));
  }
  pid_t pid = fork();
  if (pid == 0) {
    die_with(parent);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
    execvp(args[0], args.data());
    const char* reason = strerror(errno);
    (void)!write(2, "exec failed: ", 13);
    (void)!write(2, reason, strlen(reason));
    _exit(127);
  }
  int fork_errno = errno;
  close(out);
  close(in);
  if (pid < 0) throw Error(std::string("fork failed: ") + strerror(fork_errno));
  return pid;
}

// The text from `fd` up to a newline, waiting at most until `deadline`; empty when nothing came.
std::string read_line(int fd, double deadline) {
  std::string line;
  while (line.find('\n') == std::string::npos) {
    int left_ms = int((deadline - now_s()) * 1000);
    if (left_ms <= 0) break;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, left_ms) <= 0) break;
    char buffer[64];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, size_t(n));
  }
  return line;
}

Atom atom(XServer& server, const char* name) { return XInternAtom(server.conn, name, False); }

// The window's attributes, or false when it is gone.
bool attributes(XServer& server, WindowId window, XWindowAttributes* attrs) {
  last_x_error = 0;
  Status ok = XGetWindowAttributes(server.conn, window, attrs);
  XSync(server.conn, False);
  return ok && last_x_error == 0;
}

void collect_windows(Display* conn, Window window, std::vector<Window>* out) {
  out->push_back(window);
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(conn, window, &root, &parent, &children, &count)) return;
  for (unsigned i = 0; i < count; ++i) collect_windows(conn, children[i], out);
  if (children) XFree(children);
}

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

const std::map<std::string, char>& glyph_table() {
  static const std::map<std::string, char> table = [] {
    std::map<std::string, char> t;
    auto add = [&t](int code) {
      t.emplace(std::string(reinterpret_cast<const char*>(font8x16[code]), 16), char(code));
    };
    for (int code = 0x20; code < 0x7F; ++code) add(code);  // first: they win over look-alikes
    for (int code = 0; code < 256; ++code) add(code);
    return t;
  }();
  return table;
}

// libpng reports failure by longjmp: the jump lands here, with nothing of ours to restore.
bool write_png(png_structp png, png_infop info, FILE* file, const Screenshot& shot,
               png_bytep* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(shot.width), png_uint_32(shot.height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

double now_s() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// --- the server ---------------------------------------------------------------------------------

XServer::XServer(bool window_manager, double timeout_s) {
  XSetErrorHandler(record_x_error);
  dir = make_temp_dir("xvfb");
  double deadline = now_s() + timeout_s;
  try {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw Error(std::string("pipe failed: ") + strerror(errno));
    try {
      xvfb_pid = spawn_logged({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                               "1024x768x24", "-nolisten", "tcp"},
                              dir + "/xvfb.log", fds[1]);
    } catch (...) {
      close(fds[0]);
      close(fds[1]);
      throw;
    }
    close(fds[1]);
    std::string line = read_line(fds[0], deadline);
    close(fds[0]);
    char* end = nullptr;
    long number = strtol(line.c_str(), &end, 10);
    if (line.empty() || end == line.c_str() || number < 0)
      throw Error("Xvfb gave no display number within " + seconds_text(timeout_s) +
                  "; its log:\n" + read_text(dir + "/xvfb.log"));
    display = ":" + std::to_string(number);
    while (!(conn = XOpenDisplay(display.c_str()))) {
      if (now_s() > deadline) throw Error("cannot connect to Xvfb on " + display);
      sleep_ms(10);
    }
    if (window_manager) {
      // A small configuration of our own: the system one may start a tray and other programs.
      std::ofstream(dir + "/jwmrc") << "<?xml version=\"1.0\"?>\n<JWM>\n"
                                       "  <FocusModel>click</FocusModel>\n</JWM>\n";
      wm_pid = spawn_logged({"jwm", "-display", display, "-f", dir + "/jwmrc"}, dir + "/jwm.log");
      // jwm is ready once it announces itself on the root window.
      Atom check = atom(*this, "_NET_SUPPORTING_WM_CHECK");
      for (;;) {
        Atom type;
        int format;
        unsigned long count = 0, after;
        unsigned char* data = nullptr;
        XGetWindowProperty(conn, DefaultRootWindow(conn), check, 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &after, &data);
        if (data) XFree(data);
        if (count == 1) break;
        int status;
        if (waitpid(wm_pid, &status, WNOHANG) == wm_pid) {
          wm_pid = -1;
          throw Error("jwm ended at start; its log:\n" + read_text(dir + "/jwm.log"));
        }
        if (now_s() > deadline)
          throw Error("jwm not ready within " + seconds_text(timeout_s) + "; its log:\n" +
                      read_text(dir + "/jwm.log"));
        sleep_ms(10);
      }
    }
  } catch (...) {
    stop();
    throw;
  }
}

XServer::~XServer() { stop(); }

void XServer::stop() {
  if (conn) XCloseDisplay(conn);
  conn = nullptr;
  stop_pid(wm_pid);
  stop_pid(xvfb_pid);
  wm_pid = xvfb_pid = -1;
  remove_dir(dir);
}

// --- programs -----------------------------------------------------------------------------------

std::string Exit::describe() const {
  if (signal) return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
  return "exit code " + std::to_string(code);
}

Process::Process(const XServer& server, const std::string& program,
                 const std::vector<std::string>& args, const std::string& dir,
                 const std::vector<std::string>& env)
    : path(program) {
  capture_dir = make_temp_dir("run");
  // Everything the child needs is built before fork: only async-signal-safe calls follow it.
  std::vector<std::string> environment;
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> overrides = env;
  bool display_given = false;
  for (const std::string& o : env) display_given = display_given || name_of(o) == "DISPLAY";
  if (!display_given) overrides.push_back("DISPLAY=" + server.display);
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const std::string& o : overrides) replaced = replaced || name_of(o) == name_of(entry);
    if (!replaced) environment.push_back(entry);
  }
  environment.insert(environment.end(), overrides.begin(), overrides.end());
  std::vector<char*> envp, argv;
  for (std::string& e : environment) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::vector<std::string> all_args = {program};
  all_args.insert(all_args.end(), args.begin(), args.end());
  for (std::string& a : all_args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  std::string out_path = capture_dir + "/stdout.txt", err_path = capture_dir + "/stderr.txt";
  int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int in[2] = {-1, -1};
  if (out < 0 || err < 0 || pipe2(in, O_CLOEXEC) != 0) {
    int e = errno;
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    remove_dir(capture_dir);
    throw Error("cannot set up the output files in " + capture_dir + ": " + strerror(e));
  }
  pid_t parent = getpid();
  pid = fork();
  if (pid == 0) {
    die_with(parent);
    dup2(in[0], 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!dir.empty() && chdir(dir.c_str()) != 0) {
      const char* reason = strerror(errno);
      (void)!write(2, "chdir failed: ", 14);
      (void)!write(2, reason, strlen(reason));
      _exit(127);
    }
    execvpe(argv[0], argv.data(), envp.data());
    const char* reason = strerror(errno);
    (void)!write(2, "exec failed: ", 13);
    (void)!write(2, reason, strlen(reason));
    _exit(127);
  }
  int fork_errno = errno;
  close(in[0]);
  close(out);
  close(err);
  stdin_fd = in[1];
  if (pid < 0) {
    close(stdin_fd);
    remove_dir(capture_dir);
    throw Error(std::string("fork failed: ") + strerror(fork_errno));
  }
}

Process::~Process() {
  close_stdin();
  if (!ended && pid > 0) {
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
  }
  remove_dir(capture_dir);
}

std::string Process::name() const {
  return std::filesystem::path(path).filename().string() + " (pid " + std::to_string(pid) + ")";
}

bool Process::running() {
  if (ended) return false;
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != pid) return true;
  ended = true;
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  else result.code = WEXITSTATUS(status);
  return false;
}

void Process::close_stdin() {
  if (stdin_fd >= 0) close(stdin_fd);
  stdin_fd = -1;
}

void Process::send_input(const std::string& text) {
  signal(SIGPIPE, SIG_IGN);  // a program that has ended gives EPIPE, not the end of the test
  size_t done = 0;
  while (stdin_fd >= 0 && done < text.size()) {
    ssize_t n = write(stdin_fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  if (done < text.size()) throw Error("cannot write to the stdin of " + name());
}

std::string Process::out() const { return read_text(capture_dir + "/stdout.txt"); }
std::string Process::err() const { return read_text(capture_dir + "/stderr.txt"); }

Exit Process::wait(double timeout_s) {
  close_stdin();
  double deadline = now_s() + timeout_s;
  while (running()) {
    if (now_s() > deadline) {
      kill(pid, SIGKILL);
      int status;
      waitpid(pid, &status, 0);
      ended = true;
      result.signal = SIGKILL;
      throw Error(name() + " did not end within " + seconds_text(timeout_s) +
                  "; killed it.\nstdout:\n" + out() + "\nstderr:\n" + err());
    }
    sleep_ms(5);
  }
  result.out = out();
  result.err = err();
  return result;
}

void Process::wait_output(const std::string& text, double timeout_s) {
  double deadline = now_s() + timeout_s;
  for (;;) {
    if (out().find(text) != std::string::npos) return;
    if (!running() && out().find(text) == std::string::npos)
      throw Error(name() + " ended (" + result.describe() + ") before writing \"" + text +
                  "\".\nstdout:\n" + out() + "\nstderr:\n" + err());
    if (now_s() > deadline)
      throw Error(name() + " did not write \"" + text + "\" within " + seconds_text(timeout_s) +
                  ".\nstdout:\n" + out() + "\nstderr:\n" + err());
    sleep_ms(10);
  }
}

// --- windows ------------------------------------------------------------------------------------

std::string wm_name(XServer& server, WindowId window) {
  XTextProperty property = {};
  last_x_error = 0;
  Status ok = XGetWMName(server.conn, window, &property);
  XSync(server.conn, False);
  std::string name;
  if (ok && !last_x_error && property.value)
    name.assign(reinterpret_cast<const char*>(property.value), property.nitems);
  if (property.value) XFree(property.value);
  return name;
}

std::string net_wm_name(XServer& server, WindowId window) {
  Atom type;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  last_x_error = 0;
  XGetWindowProperty(server.conn, window, atom(server, "_NET_WM_NAME"), 0, 1024, False,
                     atom(server, "UTF8_STRING"), &type, &format, &count, &after, &data);
  XSync(server.conn, False);
  std::string name;
  if (!last_x_error && data && format == 8) name.assign(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  return name;
}

namespace {
WindowId find_window_until(XServer& server, const std::string& title, Process* process,
                           double timeout_s) {
  double deadline = now_s() + timeout_s;
  for (;;) {
    std::vector<Window> windows;
    last_x_error = 0;
    collect_windows(server.conn, DefaultRootWindow(server.conn), &windows);
    std::vector<std::string> seen;
    for (Window w : windows) {
      std::string a = wm_name(server, w), b = net_wm_name(server, w);
      if (a == title || b == title) return w;
      if (!a.empty()) seen.push_back("\"" + a + "\"");
    }
    if (process && !process->running()) return 0;
    if (now_s() > deadline) {
      std::string names;
      for (const std::string& s : seen) names += " " + s;
      throw Error("no window titled \"" + title + "\" on " + server.display + " within " +
                  seconds_text(timeout_s) + "; titles seen:" + (names.empty() ? " none" : names));
    }
    sleep_ms(20);
  }
}
}  // namespace

WindowId find_window(XServer& server, const std::string& title, double timeout_s) {
  return find_window_until(server, title, nullptr, timeout_s);
}

WindowId find_window(XServer& server, const std::string& title, Process& process,
                     double timeout_s) {
  return find_window_until(server, title, &process, timeout_s);
}

bool window_exists(XServer& server, WindowId window) {
  XWindowAttributes attrs;
  return attributes(server, window, &attrs);
}

void wait_gone(XServer& server, WindowId window, double timeout_s) {
  double deadline = now_s() + timeout_s;
  while (window_exists(server, window)) {
    if (now_s() > deadline)
      throw Error("window " + hex(uint32_t(window)) + " still exists after " +
                  seconds_text(timeout_s));
    sleep_ms(10);
  }
}

void wait_viewable(XServer& server, WindowId window, double timeout_s) {
  double deadline = now_s() + timeout_s;
  for (;;) {
    XWindowAttributes attrs;
    if (!attributes(server, window, &attrs))
      throw Error("window " + hex(uint32_t(window)) + " is gone");
    if (attrs.map_state == IsViewable) return;
    if (now_s() > deadline)
      throw Error("window " + hex(uint32_t(window)) + " not viewable within " +
                  seconds_text(timeout_s));
    sleep_ms(10);
  }
}

SizeHints size_hints(XServer& server, WindowId window) {
  XSizeHints hints = {};
  long supplied = 0;
  SizeHints result;
  last_x_error = 0;
  Status ok = XGetWMNormalHints(server.conn, window, &hints, &supplied);
  XSync(server.conn, False);
  if (!ok || last_x_error) return result;
  if (hints.flags & PMinSize) {
    result.has_min = true;
    result.min_width = hints.min_width;
    result.min_height = hints.min_height;
  }
  if (hints.flags & PMaxSize) {
    result.has_max = true;
    result.max_width = hints.max_width;
    result.max_height = hints.max_height;
  }
  return result;
}

bool supports_delete(XServer& server, WindowId window) {
  Atom* protocols = nullptr;
  int count = 0;
  last_x_error = 0;
  Status ok = XGetWMProtocols(server.conn, window, &protocols, &count);
  XSync(server.conn, False);
  bool found = false;
  Atom wanted = atom(server, "WM_DELETE_WINDOW");
  for (int i = 0; ok && !last_x_error && i < count; ++i) found = found || protocols[i] == wanted;
  if (protocols) XFree(protocols);
  return found;
}

std::vector<std::string> atom_names(XServer& server, WindowId window,
                                    const std::string& property) {
  Atom type;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  last_x_error = 0;
  XGetWindowProperty(server.conn, window, atom(server, property.c_str()), 0, 1024, False, XA_ATOM,
                     &type, &format, &count, &after, &data);
  XSync(server.conn, False);
  std::vector<std::string> names;
  for (unsigned long i = 0; !last_x_error && data && format == 32 && i < count; ++i) {
    char* name = XGetAtomName(server.conn, reinterpret_cast<Atom*>(data)[i]);
    if (name) names.push_back(name);
    if (name) XFree(name);
  }
  if (data) XFree(data);
  return names;
}

Geometry client_geometry(XServer& server, WindowId window) {
  XWindowAttributes attrs;
  if (!attributes(server, window, &attrs))
    throw Error("window " + hex(uint32_t(window)) + " is gone");
  Geometry g;
  g.width = attrs.width;
  g.height = attrs.height;
  Window child;
  XTranslateCoordinates(server.conn, window, DefaultRootWindow(server.conn), 0, 0, &g.x, &g.y,
                        &child);
  return g;
}

WindowId frame_of(XServer& server, WindowId window) {
  Window current = window;
  for (;;) {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    last_x_error = 0;
    Status ok = XQueryTree(server.conn, current, &root, &parent, &children, &count);
    if (children) XFree(children);
    if (!ok || last_x_error) throw Error("window " + hex(uint32_t(window)) + " is gone");
    if (parent == root) return current;
    current = parent;
  }
}

// --- screenshots --------------------------------------------------------------------------------

Screenshot screenshot(XServer& server, WindowId window) {
  XWindowAttributes attrs;
  if (!attributes(server, window, &attrs))
    throw Error("screenshot: window " + hex(uint32_t(window)) + " is gone");
  if (attrs.map_state != IsViewable)
    throw Error("screenshot: window " + hex(uint32_t(window)) + " is not viewable");
  last_x_error = 0;
  XImage* image = XGetImage(server.conn, window, 0, 0, unsigned(attrs.width),
                            unsigned(attrs.height), AllPlanes, ZPixmap);
  XSync(server.conn, False);
  if (!image)
    throw Error("screenshot: XGetImage of window " + hex(uint32_t(window)) + " failed (X error " +
                std::to_string(last_x_error) + ")");
  bool plain = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
               image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
               image->blue_mask == 0xFF;
  if (!plain) {
    int bpp = image->bits_per_pixel;
    XDestroyImage(image);
    throw Error("screenshot: unexpected pixel layout (" + std::to_string(bpp) +
                " bits per pixel); the harness needs 32-bit LSBFirst 0xRRGGBB");
  }
  Screenshot shot;
  shot.width = image->width;
  shot.height = image->height;
  shot.pixels.resize(size_t(shot.width) * size_t(shot.height));
  for (int y = 0; y < shot.height; ++y) {
    const unsigned char* row = reinterpret_cast<unsigned char*>(image->data) +
                               size_t(y) * size_t(image->bytes_per_line);
    for (int x = 0; x < shot.width; ++x) {
      const unsigned char* p = row + 4 * x;
      shot.pixels[size_t(y) * size_t(shot.width) + size_t(x)] =
          uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    }
  }
  XDestroyImage(image);
  return shot;
}

void save_png(const Screenshot& shot, const std::string& path) {
  std::vector<std::vector<png_byte>> rows(size_t(shot.height));
  std::vector<png_bytep> row_pointers;
  for (int y = 0; y < shot.height; ++y) {
    std::vector<png_byte>& row = rows[size_t(y)];
    row.resize(size_t(shot.width) * 3);
    for (int x = 0; x < shot.width; ++x) {
      uint32_t p = shot.at(x, y);
      row[size_t(x) * 3] = png_byte(p >> 16);
      row[size_t(x) * 3 + 1] = png_byte(p >> 8);
      row[size_t(x) * 3 + 2] = png_byte(p);
    }
    row_pointers.push_back(row.data());
  }
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) throw Error("cannot write " + path + ": " + strerror(errno));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info && write_png(png, info, file, shot, row_pointers.data());
  png_destroy_write_struct(&png, &info);
  if (fclose(file) != 0) ok = false;
  if (!ok) throw Error("cannot write the PNG " + path);
}

std::vector<std::string> read_rows(const Screenshot& shot, char unknown) {
  const std::map<std::string, char>& glyphs = glyph_table();
  std::vector<std::string> rows;
  for (int top = 0; top + 16 <= shot.height; top += 16) {
    std::string row;
    for (int left = 0; left + 8 <= shot.width; left += 8) {
      std::string bits(16, '\0');
      bool clean = true;
      for (int y = 0; y < 16 && clean; ++y) {
        unsigned byte = 0;
        for (int x = 0; x < 8; ++x) {
          uint32_t p = shot.at(left + x, top + y);
          if (p == 0xFFFFFF) byte |= 0x80u >> x;
          else if (p != 0) clean = false;
        }
        bits[size_t(y)] = char(byte);
      }
      auto found = clean ? glyphs.find(bits) : glyphs.end();
      row += found == glyphs.end() ? unknown : found->second;
    }
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  return rows;
}

Screenshot wait_rows(XServer& server, WindowId window, const RowsPredicate& done,
                     double timeout_s, Process* process) {
  double deadline = now_s() + timeout_s;
  wait_viewable(server, window, timeout_s);
  for (;;) {
    Screenshot shot = screenshot(server, window);
    std::vector<std::string> rows = read_rows(shot);
    if (done(rows)) return shot;
    if (process && !process->running())
      throw Error(process->name() + " ended (" + process->result.describe() +
                  ") before the awaited rows showed; rows last read:\n" + quote_rows(rows) +
                  "stderr:\n" + process->err());
    if (now_s() > deadline)
      throw Error("the awaited rows did not show within " + seconds_text(timeout_s) +
                  "; rows last read:\n" + quote_rows(rows));
    sleep_ms(20);
  }
}

std::string first_difference(const Screenshot& got, const Screenshot& want) {
  if (got.width != want.width || got.height != want.height)
    return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + " vs " +
           std::to_string(want.width) + "x" + std::to_string(want.height);
  size_t differ = 0, first = 0;
  for (size_t i = 0; i < got.pixels.size(); ++i) {
    if (got.pixels[i] == want.pixels[i]) continue;
    if (differ++ == 0) first = i;
  }
  if (!differ) return "";
  int x = int(first % size_t(got.width)), y = int(first / size_t(got.width));
  return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + "): " + hex(got.pixels[first]) +
         " vs " + hex(want.pixels[first]) + " (" + std::to_string(differ) + " pixels differ)";
}

void wait_screenshot(XServer& server, WindowId window, const Screenshot& expected,
                     double timeout_s) {
  double deadline = now_s() + timeout_s;
  wait_viewable(server, window, timeout_s);
  for (;;) {
    std::string difference = first_difference(screenshot(server, window), expected);
    if (difference.empty()) return;
    if (now_s() > deadline)
      throw Error("the window did not show the expected picture within " +
                  seconds_text(timeout_s) + "; got vs expected: " + difference);
    sleep_ms(20);
  }
}

// --- input --------------------------------------------------------------------------------------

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
