/* A library whose pictures are always 64 x 64: the whole-image read sleeps (3 s, or
 * JDEC_SLOWREAD_MS milliseconds), then fills every pixel with RGBA 0, 255, 0, 0 (shown as
 * opaque green, 0xFF00FF00) and returns 0. The input bytes are never read. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <stdlib.h>
#include <time.h>

#include "green64.h"

static void sleep_ms(long ms) {
  struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

static void before_fill(const JD_PROPERTIES* p) {
  const char* ms = getenv("JDEC_SLOWREAD_MS");
  long wait_ms = ms != NULL ? atol(ms) : 3000;
  (void)p;
  sleep_ms(wait_ms > 0 ? wait_ms : 0);
}

JDEXPORT const char* JDAPI jdGetLibVersion(void) { return "libjdec10 test library (slow read)"; }
