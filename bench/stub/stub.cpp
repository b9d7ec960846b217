#include "stub.h"
#include <stdlib.h>
#include <string.h>
#include <turbojpeg.h>
uint8_t* img;
static int32_t w, h;
void loadjd() {}
void screen_open(int, int, int, int, int, int) {}
void screen_text_grid(int, int) {}
void screen_close() {}
int32_t jpgloadm(unsigned char*& mem, int32_t& size) {
  tjhandle t = tjInitDecompress();
  int ss, cs;
  tjDecompressHeader3(t, mem, size, &w, &h, &ss, &cs);
  if (!img) { img = (uint8_t*)calloc(1, 4 + (size_t)w * h * 4); img[0] = uint8_t(4 | (w << 3)); img[1] = uint8_t(w >> 5); img[2] = uint8_t(h); img[3] = uint8_t(h >> 8); }
  int r = tjDecompress2(t, mem, size, img + 4, w, 0, h, TJPF_RGBA, 0);
  tjDestroy(t);
  rgbatobgra();
  return r;
}
void rgbatobgra() {
  int32_t n = w * h;
  for (int32_t i = 1; i <= n; i++) {
    uint32_t v; memcpy(&v, img + 4 * i, 4);
    v = 0xFF000000u | ((v & 0xFF) << 16) | (((v >> 8) & 0xFF) << 8) | ((v >> 16) & 0xFF);
    memcpy(img + 4 * i, &v, 4);
  }
}
std::vector<unsigned char> stub_encode(const unsigned char* rgb, int width, int height, int quality) {
  tjhandle t = tjInitCompress();
  unsigned char* out = nullptr; unsigned long n = 0;
  tjCompress2(t, rgb, width, 0, height, TJPF_RGB, &out, &n, TJSAMP_420, quality, 0);
  std::vector<unsigned char> v(out, out + n);
  tjFree(out); tjDestroy(t);
  return v;
}
