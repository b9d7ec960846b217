#include "decode.h"

#include <stddef.h>
#include <stdlib.h>

#include "jpgload.h"
#include "pixels.h"
#include "screen.h"

namespace {
bool screen_image_holds(int32_t width, int32_t height) {
  return width <= image_max_width && height <= image_max_height;
}

// Makes the own buffer for props' picture when there is none; JD_OK when it holds the picture,
// else what jpgload_fit_image would give.
int32_t fit_own(DecodeTarget* t, int32_t params_status) {
  const int32_t width = props.JPGWidth, height = props.JPGHeight;
  const int64_t pixels = int64_t(width) * height;
  if (t->own == nullptr) {
    // 4 bytes a pixel must fit the address space's size type with room to spare.
    if (uint64_t(pixels) > (uint64_t(SIZE_MAX) >> 3)) return JD_ERR_NO_MEMORY;
    // Zeroed, as a screen image is made, so that rows a failed read leaves are black, not
    // whatever the memory held; fresh pages come zeroed without being touched.
    t->own = static_cast<uint8_t*>(calloc(size_t(pixels), 4));
    if (t->own == nullptr) return JD_ERR_NO_MEMORY;
    t->own_width = width;
    t->own_height = height;
  }
  if (width >= 1 && height >= 1 && pixels <= int64_t(t->own_width) * t->own_height) return JD_OK;
  return params_status != JD_OK ? params_status : JD_ERR_BAD_DIB;
}
}  // namespace

int32_t decode_call(DecodeTarget* t, unsigned char* mem, int32_t size) {
  int32_t status = jpgload_init();
  if (status != JD_OK) return status;
  const int32_t params_status = jpgload_params(mem, size);
  const int32_t width = props.JPGWidth, height = props.JPGHeight;
  const bool own_needed = t->image == nullptr && width >= 1 && height >= 1 && !screen_image_holds(width, height);
  if (own_needed || t->own != nullptr) {
    status = fit_own(t, params_status);
    if (status == JD_OK) {
      status = jpgload_read(t->own);
      rgba_to_bgra_opaque(t->own, size_t(t->own_width) * size_t(t->own_height));
    }
  } else {
    img = t->image;
    status = jpgload_fit_image(params_status);
    if (status == JD_OK) {
      status = jpgload_read(img + image_header_bytes);
      rgbatobgra();
    }
    t->image = img;
    img = nullptr;
  }
  jpgload_free();
  return status;
}

Frame target_frame(const DecodeTarget& t) {
  if (t.own == nullptr) return image_frame(t.image);
  Frame frame;
  frame.data = t.own;
  frame.width = t.own_width;
  frame.height = t.own_height;
  return frame;
}

void decode_release(DecodeTarget* t) {
  image_free(t->image);
  free(t->own);
  *t = DecodeTarget();
}
