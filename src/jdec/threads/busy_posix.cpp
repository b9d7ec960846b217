#include "threads/busy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

// /proc/loadavg's fourth field is the count of threads ready to run now, "running/total";
// reading it costs a few microseconds.
double busy_share() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0 || online <= 0) {
    if (fd >= 0) close(fd);
    return 0;
  }
  char text[128];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  double one, five, fifteen;
  int running = 0, total = 0;
  if (std::sscanf(text, "%lf %lf %lf %d/%d", &one, &five, &fifteen, &running, &total) != 5) return 0;
  const double others = running > 1 ? running - 1 : 0;
  return others >= double(online) ? 1.0 : others / double(online);
}
