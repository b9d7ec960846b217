/* A library for the tool's --isolate: every picture is 64 x 64 opaque green (as slowread's, at
 * once), except that the whole-image read of data holding the bytes "jdec-crash" writes through
 * an unmapped address (SIGSEGV; 0xC0000005 on Windows) and of data holding "jdec-hang" never returns. */
#define _POSIX_C_SOURCE 200809L
#include <stdint.h>
#include <string.h>
#include <time.h>

#include "green64.h"

static int holds(const JD_PROPERTIES* p, const char* text) {
  const size_t n = strlen(text);
  if (p->JPGBytes == NULL || p->JPGSizeBytes < (int32_t)n) return 0;
  for (int32_t i = 0; i + (int32_t)n <= p->JPGSizeBytes; ++i)
    if (memcmp(p->JPGBytes + i, text, n) == 0) return 1;
  return 0;
}

static void before_fill(const JD_PROPERTIES* p) {
  if (holds(p, "jdec-crash")) {
    /* An address no process maps, made from a number so that no sanitizer stops it first
     * (and read from a volatile, so that the compiler does not refuse it). */
    static volatile uintptr_t unmapped = 16;
    *(volatile unsigned char*)unmapped = 1;
  }
  while (holds(p, "jdec-hang")) {
    struct timespec wait = {1, 0};
    nanosleep(&wait, NULL);
  }
}

JDEXPORT const char* JDAPI jdGetLibVersion(void) { return "libjdec10 test library (trap)"; }
