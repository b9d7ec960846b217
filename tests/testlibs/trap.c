/* A library for the tool's --isolate: every picture is 64 x 64 opaque green (as slowread's, at
 * once), except that the whole-image read of data holding the bytes "jdec-crash" writes through
 * an unmapped address (SIGSEGV; 0xC0000005 on Windows) and of data holding "jdec-hang" never returns. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <stdint.h>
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

static int holds(const JD_PROPERTIES* p, const char* text) {
  const size_t n = strlen(text);
  if (p->JPGBytes == NULL || p->JPGSizeBytes < (int32_t)n) return 0;
  for (int32_t i = 0; i + (int32_t)n <= p->JPGSizeBytes; ++i)
    if (memcmp(p->JPGBytes + i, text, n) == 0) return 1;
  return 0;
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

JDEXPORT const char* JDAPI jdGetLibVersion(void) { return "libjdec10 test library (trap)"; }

JDEXPORT const char* JDAPI jdErrorStr(int32_t status) {
  (void)status;
  return "test library status";
}
