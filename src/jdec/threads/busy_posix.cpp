#include "threads/busy.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>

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
  // "0.52 0.58 0.59 3/467 12345": the number after the third space. Plain parsing: a first
  // sscanf in a fresh process costs tens of microseconds.
  const char* at = text;
  for (int spaces = 0; spaces < 3; at++) {
    if (*at == '\0') return false;
    if (*at == ' ') spaces++;
  }
  char* end = nullptr;
  const long running = std::strtol(at, &end, 10);
  if (end == at || *end != '/' || running < 0 || running > INT_MAX) return false;
  *others = running > 1 ? static_cast<int>(running - 1) : 0;
  return true;
}
