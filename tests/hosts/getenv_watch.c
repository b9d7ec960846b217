/* An LD_PRELOAD getenv for host tests: counts the calls made on any thread but the process's
   first, and keeps the first such call's name. The host reads them with dlsym. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static long other_calls;
static char other_name[64];

long getenv_watch_other_threads(char* name, size_t size) {
  const long calls = __atomic_load_n(&other_calls, __ATOMIC_SEQ_CST);
  if (size > 0) {
    strncpy(name, other_name, size - 1);
    name[size - 1] = '\0';
  }
  return calls;
}

char* getenv(const char* name) {
  static char* (*next)(const char*);
  if (next == NULL) next = (char* (*)(const char*))dlsym(RTLD_NEXT, "getenv");
  if (syscall(SYS_gettid) != getpid() && __atomic_fetch_add(&other_calls, 1, __ATOMIC_SEQ_CST) == 0)
    strncpy(other_name, name, sizeof other_name - 1);
  return next(name);
}
