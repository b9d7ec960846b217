// The pool's platform part for Linux.
#include "threads/pool.h"

#include <fcntl.h>
#include <link.h>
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

// What a new thread costs the address space beyond its stack: its guard page, and the malloc
// arena glibc makes at its first allocation (measured: VmSize grows by 64 MiB a worker, the
// arena's reservation, on 64-bit; 1 MiB on 32-bit).
constexpr uint64_t kGuardBytes = 64 << 10;  // glibc's guard is a page; rounded up
constexpr uint64_t kArenaBytes = sizeof(void*) == 8 ? uint64_t{64} << 20 : uint64_t{1} << 20;
// Under an address-space limit (RLIMIT_AS, `ulimit -v`) the new threads may take at most this
// share of the room the process has left, and never the last kSpareAddressSpace of it: the host
// keeps nearly all the room it had. Where a thread's first allocations fail glibc may end the
// process, so no thread starts near the edge.
constexpr uint64_t kRoomShareDivisor = 8;
constexpr uint64_t kSpareAddressSpace = uint64_t{16} << 20;
// glibc carves the process's static TLS out of each thread's stack: the initial objects' TLS
// blocks plus a surplus for libraries dlopen()ed later with initial-exec TLS (about 1.7 KiB with
// the default tunables) and the alignment of each block. The estimate adds every loaded object's
// block, dlopen()ed ones too, and this much for the surplus.
constexpr size_t kStaticTlsSurplus = 16 << 10;
// Above this much static TLS, no thread starts: each new thread copies and clears the whole of it
// (a host's `__thread char big[N]`), which costs more than a band's share of a read saves.
constexpr size_t kMaxStaticTls = 512 << 10;

int add_tls_block(dl_phdr_info* info, size_t, void* total) {
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)& h = info->dlpi_phdr[i];
    if (h.p_type != PT_TLS) continue;
    const size_t align = h.p_align > 1 ? static_cast<size_t>(h.p_align) : 1;
    *static_cast<size_t*>(total) += (static_cast<size_t>(h.p_memsz) + 2 * align - 1) / align * align;
  }
  return 0;
}

size_t page_round(size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

// The stack a thread is made with: what it needs for its own use plus what glibc carves out of it.
size_t thread_stack_bytes(size_t own_bytes) {
  size_t stack = page_round(own_bytes + platform_static_tls_bytes());
  if (stack < static_cast<size_t>(PTHREAD_STACK_MIN)) stack = static_cast<size_t>(PTHREAD_STACK_MIN);
  return stack;
}

// The process's size, from /proc/self/statm; 0 when it cannot be read. Plain reads: nothing here
// may allocate or throw.
uint64_t address_space_used() {
  char text[64] = {};
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return 0;
  const unsigned long long pages = std::strtoull(text, nullptr, 10);
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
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

size_t platform_static_tls_bytes() {
  size_t total = 0;
  dl_iterate_phdr(add_tls_block, &total);
  return total + kStaticTlsSurplus;
}

uint64_t platform_thread_cost(size_t stack_bytes) { return thread_stack_bytes(stack_bytes) + kGuardBytes + kArenaBytes; }

int platform_threads_room(int wanted, size_t stack_bytes) {
  if (wanted <= 0 || platform_static_tls_bytes() > kMaxStaticTls) return 0;
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  const uint64_t used = address_space_used();
  const uint64_t cap = static_cast<uint64_t>(limit.rlim_cur);
  if (used == 0 || used + kSpareAddressSpace >= cap) return 0;
  const uint64_t room = cap - used;
  uint64_t share = room / kRoomShareDivisor;
  if (share > room - kSpareAddressSpace) share = room - kSpareAddressSpace;
  const uint64_t fit = share / platform_thread_cost(stack_bytes);
  return fit < static_cast<uint64_t>(wanted) ? static_cast<int>(fit) : wanted;
}

bool platform_thread_sched(ThreadSched* sched) {
  const int policy = sched_getscheduler(0);
  sched_param param{};
  if (policy < 0 || sched_getparam(0, &param) != 0) return false;
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);  // the calling thread's, on Linux
  if (nice == -1 && errno != 0) return false;
  *sched = ThreadSched{policy & ~SCHED_RESET_ON_FORK, param.sched_priority, nice};
  return true;
}

bool platform_set_thread_sched(const ThreadSched& sched) {
  ThreadSched now{};
  if (!platform_thread_sched(&now)) return false;
  if (now.policy != sched.policy || now.priority != sched.priority) {
    sched_param param{};
    param.sched_priority = sched.priority;
    if (sched_setscheduler(0, sched.policy, &param) != 0) return false;
  }
  return now.nice == sched.nice || setpriority(PRIO_PROCESS, 0, sched.nice) == 0;
}

bool platform_default_sched(ThreadSched* sched) {
  const pid_t main_thread = getpid();
  const int policy = sched_getscheduler(main_thread);
  sched_param param{};
  if (policy < 0 || sched_getparam(main_thread, &param) != 0) return false;
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(main_thread));
  if (nice == -1 && errno != 0) return false;
  *sched = ThreadSched{policy & ~SCHED_RESET_ON_FORK, param.sched_priority, nice};
  return true;
}

// The new thread starts with every asynchronous signal blocked, so that the host's signals go to
// the host's own threads; the faults stay open, so that a crash in a worker still reaches the
// handlers (and the sanitizers) as a crash. It inherits its maker's cores and scheduling.
bool platform_start_thread(void (*main)(void* arg), void* arg, size_t stack_bytes) {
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
  pthread_attr_setstacksize(&attr, thread_stack_bytes(stack_bytes));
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
