// The pool's platform part for Linux.
#include "pool.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

int platform_allowed_cpus(int* cpus, int max) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  int n = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && n < max; cpu++)
    if (CPU_ISSET(cpu, &set)) cpus[n++] = cpu;
  return n;
}

void platform_pin_thread(int cpu) {
  if (cpu < 0 || cpu >= CPU_SETSIZE) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

int platform_current_cpu() { return sched_getcpu(); }

// The library is linked with -z nodelete: dlclose never unmaps it.
void platform_keep_library_loaded() {}

unsigned long platform_process_id() { return static_cast<unsigned long>(getpid()); }
