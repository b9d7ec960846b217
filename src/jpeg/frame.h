// Decoded pixels wherever they are held: in a screen image, or in a buffer of the tool's own
// for a picture a screen image cannot hold.
#pragma once

#include <stdint.h>

#include "screen.h"

// width x height pixels, 4 bytes each (blue, green, red, 255), rows from the top with no gap.
// Null data: none.
struct Frame {
  const uint8_t* data = nullptr;
  int32_t width = 0, height = 0;
};

// The pixels of a screen image (null, or one that is not 4 bytes a pixel: none).
inline Frame image_frame(const uint8_t* image) {
  Frame frame;
  if (image == nullptr || image_pixel_bytes(image) != 4) return frame;
  frame.data = image + image_header_bytes;
  frame.width = image_width(image);
  frame.height = image_height(image);
  return frame;
}
