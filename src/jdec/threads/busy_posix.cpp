#include "threads/busy.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>

namespace {

// The cores online, read again at most once a second: sysconf reads a file for it every time.
constexpr int64_t kOnlineRecheckNs = 1000000000;
std::atomic<int> online_cores{0};
std::atomic<int64_t> online_read_at{INT64_MIN};

int cores_online() {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
  const int64_t at = online_read_at.load();
  if (at == INT64_MIN || now - at >= kOnlineRecheckNs) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    online_cores = online > 0 && online < INT_MAX ? static_cast<int>(online) : 0;
    online_read_at = now;
  }
  return online_cores.load();
}

}  // namespace

// /proc/loadavg's fourth field is the count of threads ready to run now, "running/total";
// reading it costs a few microseconds.
bool busy_threads(int* others, int* online) {
  *online = cores_online();
  const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0 || *online <= 0) {
    if (fd >= 0) close(fd);
    return false;
  }
  char text[128];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  double one, five, fifteen;
  int running = 0, total = 0;
  if (std::sscanf(text, "%lf %lf %lf %d/%d", &one, &five, &fifteen, &running, &total) != 5) return false;
  *others = running > 1 ? running - 1 : 0;
  return true;
}
