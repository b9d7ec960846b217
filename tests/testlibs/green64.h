/* What the stand-in libraries slowread.c and trap.c share: every picture is 64 x 64, and the
 * whole-image read checks its buffer, runs the library's before_fill, then fills every pixel
 * with RGBA 0, 255, 0, 0 (shown as opaque green, 0xFF00FF00) and returns 0. Each library defines
 * before_fill and jdGetLibVersion and includes this in its one source file. */
#ifndef JDEC_TESTLIB_GREEN64_H
#define JDEC_TESTLIB_GREEN64_H

#include <string.h>

#include "jdec.h"

enum { picture_side = 64 };

JDEXPORT int32_t JDAPI jdInit(JD_PROPERTIES* p) {
  if (p == NULL) return JD_ERR_NULL_RECORD;
  memset(p, 0, sizeof *p);
  p->Size = sizeof *p;
  return JD_OK;
}

JDEXPORT int32_t JDAPI jdFree(JD_PROPERTIES* p) { return p == NULL ? JD_ERR_NULL_RECORD : JD_OK; }

JDEXPORT int32_t JDAPI jdWrite(JD_PROPERTIES* p, int32_t operation) {
  (void)p;
  (void)operation;
  return JD_ERR_NOT_SUPPORTED;
}

JDEXPORT const char* JDAPI jdErrorStr(int32_t status) {
  (void)status;
  return "test library status";
}

/* Each library's own part, run by the whole-image read before it fills the buffer. */
static void before_fill(const JD_PROPERTIES* p);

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
  before_fill(p);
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

#endif
