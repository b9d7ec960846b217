// The pool's platform part for Linux.
#include "threads/pool.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "threads/cgroup.h"

namespace {

// A whole file's text, read into `buffer` (grown with realloc; the caller frees it). False when
// it cannot be read or no memory is left for it.
bool read_text(const char* path, char** buffer, size_t* size) {
  *size = 0;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t capacity = 0;
  bool ok = true;
  for (;;) {
    if (*size == capacity) {
      const size_t more = capacity == 0 ? 4096 : capacity * 2;
      char* grown = static_cast<char*>(std::realloc(*buffer, more));
      if (grown == nullptr) {
        ok = false;
        break;
      }
      *buffer = grown;
      capacity = more;
    }
    const ssize_t got = read(fd, *buffer + *size, capacity - *size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    *size += static_cast<size_t>(got);
  }
  close(fd);
  return ok;
}

// One file's text in a small buffer: the quota files hold a line.
std::string_view read_line_file(const char* folder, const char* name, char (&text)[64]) {
  char path[kCgroupPathBytes + 32];
  std::snprintf(path, sizeof path, "%s/%s", folder, name);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t got = read(fd, text, sizeof text);
  close(fd);
  return std::string_view(text, got > 0 ? static_cast<size_t>(got) : 0);
}

void take_folder_quota(const char* folder, bool v2, void* context) {
  int& cpus = *static_cast<int*>(context);
  char a[64], b[64];
  const int here = v2 ? cgroup_v2_cpus(read_line_file(folder, "cpu.max", a))
                      : cgroup_v1_cpus(read_line_file(folder, "cpu.cfs_quota_us", a),
                                       read_line_file(folder, "cpu.cfs_period_us", b));
  if (here > 0 && (cpus == 0 || here < cpus)) cpus = here;
}

// The smallest quota of the process's cgroups and their ancestors, 0 for none (or when the
// files cannot be read for want of memory).
int read_quota() {
  char* cgroup = nullptr;
  char* mountinfo = nullptr;
  size_t cgroup_size = 0, mountinfo_size = 0;
  int cpus = 0;
  if (read_text("/proc/self/cgroup", &cgroup, &cgroup_size) &&
      read_text("/proc/self/mountinfo", &mountinfo, &mountinfo_size))
    cgroup_quota_folders(std::string_view(cgroup, cgroup_size), std::string_view(mountinfo, mountinfo_size),
                         take_folder_quota, &cpus);
  std::free(cgroup);
  std::free(mountinfo);
  return cpus;
}

// The quota is read again at most once a second: reading it costs a dozen files. No lock, so
// that nothing here can be held across a fork; two threads may both read it, harmlessly.
constexpr int64_t kQuotaRefreshNs = 1000000000;
std::atomic<int> quota_cpus{0};
std::atomic<int64_t> quota_read_at{INT64_MIN};

// Address space a new thread leaves free at least, beyond its stack, under an address-space limit
// (RLIMIT_AS, `ulimit -v`): room for its band's decoder and its first allocations. Where a
// thread's first allocation fails glibc ends the process, so no thread starts at the edge.
constexpr uint64_t kSpareAddressSpace = uint64_t{16} << 20;

// Whether the address-space limit, if any, leaves room for a thread with this stack.
bool address_space_for(size_t stack_bytes) {
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  // /proc/self/statm starts with the process's size in pages. Plain reads: nothing here may
  // allocate or throw, since a worker starting the next worker calls this.
  char text[64] = {};
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return true;
  const unsigned long long pages = std::strtoull(text, nullptr, 10);
  const uint64_t used = static_cast<uint64_t>(pages) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return used + stack_bytes + kSpareAddressSpace <= static_cast<uint64_t>(limit.rlim_cur);
}

struct Start {
  void (*main)(void*);
  void* arg;
};

void* thread_main(void* raw) {
  Start start = *static_cast<Start*>(raw);
  std::free(raw);
  start.main(start.arg);
  return nullptr;
}

}  // namespace

bool platform_thread_mask(CpuMask* mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  std::memset(mask->bits, 0, sizeof mask->bits);
  constexpr int kBits = static_cast<int>(8 * sizeof mask->bits);
  for (int cpu = 0; cpu < CPU_SETSIZE && cpu < kBits; cpu++)
    if (CPU_ISSET(cpu, &set)) mask->bits[cpu / 64] |= uint64_t{1} << (cpu % 64);
  return mask_count(*mask) > 0;
}

void platform_set_thread_mask(const CpuMask& mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  constexpr int kBits = static_cast<int>(8 * sizeof mask.bits);
  for (int cpu = 0; cpu < CPU_SETSIZE && cpu < kBits; cpu++)
    if (mask.bits[cpu / 64] & (uint64_t{1} << (cpu % 64))) CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

int platform_cpu_limit() {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
  const int64_t at = quota_read_at.load();
  if (at == INT64_MIN || now - at >= kQuotaRefreshNs) {
    quota_cpus = read_quota();
    quota_read_at = now;
  }
  return quota_cpus.load();
}

// The new thread starts with every asynchronous signal blocked, so that the host's signals go to
// the host's own threads; the faults stay open, so that a crash in a worker still reaches the
// handlers (and the sanitizers) as a crash.
bool platform_start_thread(void (*main)(void* arg), void* arg, size_t stack_bytes) {
  if (!address_space_for(stack_bytes)) return false;
  Start* start = static_cast<Start*>(std::malloc(sizeof(Start)));
  if (start == nullptr) return false;
  start->main = main;
  start->arg = arg;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    std::free(start);
    return false;
  }
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_bytes < static_cast<size_t>(PTHREAD_STACK_MIN)) stack_bytes = static_cast<size_t>(PTHREAD_STACK_MIN);
  pthread_attr_setstacksize(&attr, stack_bytes);
  sigset_t blocked, old;
  sigfillset(&blocked);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&blocked, fault);
  pthread_sigmask(SIG_BLOCK, &blocked, &old);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attr, thread_main, start) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (!started) std::free(start);
  return started;
}

void platform_at_fork(void (*prepare)(), void (*parent)(), void (*child)()) { pthread_atfork(prepare, parent, child); }

bool platform_environment(const char* name, char* buffer, size_t size) {
  const char* value = std::getenv(name);
  if (value == nullptr || std::strlen(value) >= size) return false;
  std::strcpy(buffer, value);
  return true;
}

// The library is linked with -z nodelete: dlclose never unmaps it.
void platform_keep_library_loaded() {}
