#include "api/startup.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace {

// 16 x 16, Y 2x2 and Cb, Cr 1x1 (4:2:0), every coefficient 0: a mid-grey picture. One table of
// ones, one-code DC and AC tables ("0": difference 0, end of block); the six blocks of its one
// MCU take two bits each.
const unsigned char kPicture[] = {
    0xFF, 0xD8,                                                  // SOI
    0xFF, 0xDB, 0x00, 0x43, 0x00,                                // DQT 0, 8-bit: 64 ones
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03,  // SOF0: 16 x 16, 3 components
    0x01, 0x22, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00,
    0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,  // DC 0
    0xFF, 0xC4, 0x00, 0x14, 0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,  // AC 0
    0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x3F, 0x00,  // SOS
    0x00, 0x0F,                                                  // 12 zero bits, 1s to the byte
    0xFF, 0xD9};                                                 // EOI

struct Warm {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  jmp_buf jump;
};

void warm_error_exit(j_common_ptr cinfo) { longjmp(static_cast<Warm*>(cinfo->client_data)->jump, 1); }
void warm_output_message(j_common_ptr) {}

// No C++ object lives in this frame: libjpeg's errors longjmp here.
void decode(Warm* w, unsigned char* rgba) {
  jpeg_decompress_struct* cinfo = &w->cinfo;
  cinfo->err = jpeg_std_error(&w->err);
  w->err.error_exit = warm_error_exit;
  w->err.output_message = warm_output_message;
  cinfo->client_data = w;
  if (setjmp(w->jump)) {
    jpeg_destroy_decompress(cinfo);
    return;
  }
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, kPicture, sizeof kPicture);
  jpeg_read_header(cinfo, TRUE);
  cinfo->out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(cinfo);
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = rgba + static_cast<size_t>(cinfo->output_scanline) * 16 * 4;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) break;
  }
  jpeg_finish_decompress(cinfo);
  jpeg_destroy_decompress(cinfo);
}

}  // namespace

void startup_warm_engine() {
  static_assert(sizeof kPicture == 2 + 69 + 19 + 2 * 22 + 14 + 2 + 2, "the picture's size");
  Warm w;
  unsigned char rgba[16 * 16 * 4];
  decode(&w, rgba);
}
