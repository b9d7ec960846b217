// A small decoder on libjpeg exporting its entry points only as "jdInit_4" etc.; elf_decorate
// then turns each into the decorated "jdInit@4" form. A program that decodes through it has
// bound the decorated names. On Windows the functions are named jdInit and so on, and the
// linker itself exports a stdcall function as "jdInit@4".
// With TESTLIB_ALTERED the entry points have their plain names and every decode changes three
// pixels of the top row afterwards (see alter_pixels), so that a comparison has a known answer.
// With TESTLIB_LATER_WRONG the plain names too, and every whole-image read after the process's
// first changes one byte: the first pixel's red by 16.
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>

#include "jdec.h"

#if defined(TESTLIB_NAMES_DECORATED_BY_LINKER) || defined(TESTLIB_ALTERED) || defined(TESTLIB_LATER_WRONG)
#define TESTLIB_EXPORT extern "C" JDEXPORT
#define jdInit_4 jdInit
#define jdFree_4 jdFree
#define jdRead_8 jdRead
#define jdWrite_8 jdWrite
#define jdGetLibVersion_0 jdGetLibVersion
#define jdErrorStr_4 jdErrorStr
#else
#define TESTLIB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

struct error_trap {
  jpeg_error_mgr manager;
  jmp_buf back;
};

void trap_exit(j_common_ptr cinfo) { longjmp(reinterpret_cast<error_trap*>(cinfo->err)->back, 1); }
void trap_message(j_common_ptr) {}

#ifdef TESTLIB_ALTERED
// Flips one bit of one channel in each of the first three pixels: pixel 0's red by 1, pixel 1's
// green by 4, pixel 2's blue by 32 (RGBA bytes), so 3 pixels differ, at most by 32.
void alter_pixels(unsigned char* row, JDIMENSION width) {
  const int channel[3] = {0, 1, 2};
  const unsigned char bit[3] = {0x01, 0x04, 0x20};
  for (JDIMENSION x = 0; x < 3 && x < width; x++) row[4 * x + channel[x]] ^= bit[x];
}
#endif

#ifdef TESTLIB_LATER_WRONG
int whole_reads = 0;
#endif

// Runs the header read and, when pixels is set, the decode; a libjpeg error gives JD_ERR_CORRUPT.
int32_t decode(JD_PROPERTIES* p, bool pixels) {
  jpeg_decompress_struct cinfo;
  error_trap trap;
  cinfo.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = trap_exit;
  trap.manager.output_message = trap_message;
  if (setjmp(trap.back)) {
    jpeg_destroy_decompress(&cinfo);
    return JD_ERR_CORRUPT;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, p->JPGBytes, static_cast<unsigned long>(p->JPGSizeBytes));
  jpeg_read_header(&cinfo, TRUE);
  int32_t status = JD_OK;
  if (!pixels) {
    p->JPGWidth = static_cast<int32_t>(cinfo.image_width);
    p->JPGHeight = static_cast<int32_t>(cinfo.image_height);
    p->JPGChannels = cinfo.num_components;
    p->JPGColor = cinfo.jpeg_color_space == JCS_GRAYSCALE ? JD_GRAYSCALE : JD_YCBCR;
  } else if (p->DIBBytes == nullptr || p->DIBChannels != 4 || p->DIBColor != JD_RGBA ||
             p->DIBWidth != static_cast<int32_t>(cinfo.image_width) ||
             p->DIBHeight != static_cast<int32_t>(cinfo.image_height) || p->DIBPadBytes < 0) {
    status = JD_ERR_BAD_DIB;
  } else {
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    const size_t stride = static_cast<size_t>(p->DIBWidth) * 4 + static_cast<size_t>(p->DIBPadBytes);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = p->DIBBytes + stride * cinfo.output_scanline;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
#ifdef TESTLIB_ALTERED
    alter_pixels(p->DIBBytes, cinfo.output_width);
#endif
#ifdef TESTLIB_LATER_WRONG
    if (++whole_reads > 1) p->DIBBytes[0] ^= 0x10;
#endif
  }
  jpeg_destroy_decompress(&cinfo);
  return status;
}

}  // namespace

TESTLIB_EXPORT int32_t JDAPI jdInit_4(JD_PROPERTIES* p) {
  if (p == nullptr) return JD_ERR_NULL_RECORD;
  memset(p, 0, sizeof *p);
  p->Size = sizeof *p;
  return JD_OK;
}

TESTLIB_EXPORT int32_t JDAPI jdFree_4(JD_PROPERTIES* p) { return p == nullptr ? JD_ERR_NULL_RECORD : JD_OK; }

TESTLIB_EXPORT int32_t JDAPI jdRead_8(JD_PROPERTIES* p, int32_t operation) {
  if (p == nullptr) return JD_ERR_NULL_RECORD;
  if (p->Size != sizeof *p) return JD_ERR_NOT_INITIALISED;
  if (p->JPGBytes == nullptr || p->JPGSizeBytes <= 0) return JD_ERR_NO_INPUT;
  if (operation == JD_BUFF_READPARAMS) return decode(p, false);
  if (operation == JD_BUFF_READWHOLEIMAGE) return decode(p, true);
  return JD_ERR_BAD_OPERATION;
}

TESTLIB_EXPORT int32_t JDAPI jdWrite_8(JD_PROPERTIES*, int32_t) { return JD_ERR_NOT_SUPPORTED; }

#ifdef TESTLIB_ALTERED
TESTLIB_EXPORT const char* JDAPI jdGetLibVersion_0() { return "libjdec10 test library (altered pixels)"; }
#elif defined(TESTLIB_LATER_WRONG)
TESTLIB_EXPORT const char* JDAPI jdGetLibVersion_0() { return "libjdec10 test library (wrong after the first read)"; }
#else
TESTLIB_EXPORT const char* JDAPI jdGetLibVersion_0() { return "libjdec10 test library (decorated names)"; }
#endif

TESTLIB_EXPORT const char* JDAPI jdErrorStr_4(int32_t) { return "test library status"; }
