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

// The quota is read again when the mask changed, a sign that the process was moved.
int platform_cpu_limit(const CpuMask& mask) {
  static std::atomic<uint64_t> last_mask{0};
  uint64_t folded = 1;
  for (uint64_t word : mask.bits) folded = folded * 0x9E3779B97F4A7C15ULL ^ word;
  return cgroup_cpu_limit(last_mask.exchange(folded) != folded);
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
