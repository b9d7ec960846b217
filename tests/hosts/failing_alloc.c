/* An LD_PRELOAD allocator for host tests: once armed with failing_alloc_arm(n), the n-th
   allocation call from then on (malloc, calloc, realloc, posix_memalign, aligned_alloc, memalign,
   valloc, pvalloc; counted across all threads) and every later one fail with ENOMEM, until
   failing_alloc_disarm(). Unarmed it only counts. The host finds the controls with dlsym. */
#define _GNU_SOURCE
#include <errno.h>
#include <stddef.h>
#include <stdint.h>

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* old, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);

static long calls;       /* allocation calls since arming */
static long fail_from;   /* 0: unarmed */

void failing_alloc_arm(long n) {
  __atomic_store_n(&calls, 0, __ATOMIC_SEQ_CST);
  __atomic_store_n(&fail_from, n, __ATOMIC_SEQ_CST);
}

/* Disarms and returns the calls counted since arming. */
long failing_alloc_disarm(void) {
  __atomic_store_n(&fail_from, 0, __ATOMIC_SEQ_CST);
  return __atomic_load_n(&calls, __ATOMIC_SEQ_CST);
}

static int failing(void) {
  const long n = __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST);
  const long from = __atomic_load_n(&fail_from, __ATOMIC_SEQ_CST);
  if (from > 0 && n >= from) {
    errno = ENOMEM;
    return 1;
  }
  return 0;
}

void* malloc(size_t size) { return failing() ? NULL : __libc_malloc(size); }
void* calloc(size_t count, size_t size) { return failing() ? NULL : __libc_calloc(count, size); }
void* realloc(void* old, size_t size) { return failing() ? NULL : __libc_realloc(old, size); }
void* memalign(size_t alignment, size_t size) { return failing() ? NULL : __libc_memalign(alignment, size); }
void* aligned_alloc(size_t alignment, size_t size) { return failing() ? NULL : __libc_memalign(alignment, size); }
void* valloc(size_t size) { return failing() ? NULL : __libc_valloc(size); }
void* pvalloc(size_t size) { return failing() ? NULL : __libc_pvalloc(size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p;
  if (failing()) return ENOMEM;
  p = __libc_memalign(alignment, size);
  if (p == NULL) return ENOMEM;
  *out = p;
  return 0;
}
