// What the benchmark uses of the program: its decode, its screen, and the JPEG maker.
#pragma once
#include "stub/stub.h"
inline int image_width(const uint8_t* image) { return image ? (image[0] | image[1] << 8) >> 3 : 0; }
inline int image_height(const uint8_t* image) { return image ? image[2] | image[3] << 8 : 0; }
inline std::vector<unsigned char> encode_jpeg(const unsigned char* rgb, int w, int h, int q) {
  return stub_encode(rgb, w, h, q);
}
