// The private Xvfb (and jwm) behind harness::XServer.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "internal.h"

namespace harness {
namespace {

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

}  // namespace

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
}  // namespace harness
