/* A library whose pictures are always 64 x 64: the whole-image read sleeps (3 s, or
 * JDEC_SLOWREAD_MS milliseconds), then fills every pixel with RGBA 0, 255, 0, 0 (shown as
 * opaque green, 0xFF00FF00) and returns 0. The input bytes are never read. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "jdec.h"

enum { picture_side = 64 };

JDEXPORT int32_t JDAPI jdInit(JD_PROPERTIES* p) {
  if (p == NULL) return JD_ERR_NULL_RECORD;
  memset(p, 0, sizeof *p);
  p->Size = sizeof *p;
  return JD_OK;
}

JDEXPORT int32_t JDAPI jdFree(JD_PROPERTIES* p) { return p == NULL ? JD_ERR_NULL_RECORD : JD_OK; }

static void sleep_ms(long ms) {
  struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

JDEXPORT int32_t JDAPI jdRead(JD_PROPERTIES* p, int32_t operation) {
  if (p == NULL) return JD_ERR_NULL_RECORD;
  if (operation == JD_BUFF_READPARAMS) {
    p->JPGWidth = picture_side;
    p->JPGHeight = picture_side;
    p->JPGChannels = 3;
    p->JPGColor = JD_YCBCR;
    return JD_OK;
  }
  if (operation != JD_BUFF_READWHOLEIMAGE) return JD_ERR_BAD_OPERATION;
  if (p->DIBBytes == NULL || p->DIBWidth != picture_side || p->DIBHeight != picture_side ||
      p->DIBChannels != 4 || p->DIBPadBytes < 0)
    return JD_ERR_BAD_DIB;
  const char* ms = getenv("JDEC_SLOWREAD_MS");
  long wait_ms = ms != NULL ? atol(ms) : 3000;
  sleep_ms(wait_ms > 0 ? wait_ms : 0);
  for (int y = 0; y < picture_side; ++y) {
    unsigned char* row = p->DIBBytes + (size_t)y * (picture_side * 4 + (size_t)p->DIBPadBytes);
    for (int x = 0; x < picture_side; ++x) {
      unsigned char* px = row + 4 * x;
      px[0] = 0;
      px[1] = 255;
      px[2] = 0;
      px[3] = 0;
    }
  }
  return JD_OK;
}

JDEXPORT int32_t JDAPI jdWrite(JD_PROPERTIES* p, int32_t operation) {
  (void)p;
  (void)operation;
  return JD_ERR_NOT_SUPPORTED;
}

JDEXPORT const char* JDAPI jdGetLibVersion(void) { return "libjdec10 test library (slow read)"; }

JDEXPORT const char* JDAPI jdErrorStr(int32_t status) {
  (void)status;
  return "test library status";
}
