// Helpers the harness's files share (see internal.h).

#include <X11/Xlib.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal.h"

namespace harness {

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

void die_with(pid_t parent) {
  signal(SIGPIPE, SIG_DFL);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
}

Atom atom(XServer& server, const char* name) { return XInternAtom(server.conn, name, False); }

bool attributes(XServer& server, WindowId window, XWindowAttributes* attrs) {
  last_x_error = 0;
  Status ok = XGetWindowAttributes(server.conn, window, attrs);
  XSync(server.conn, False);
  return ok && last_x_error == 0;
}

double now_s() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace harness
