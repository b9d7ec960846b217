#include "decode.h"

#include <stddef.h>

#include <new>

#include "jpgload.h"
#include "pixels.h"
#include "screen.h"

namespace {
uint8_t* own = nullptr;  // the own buffer, when the picture does not fit a screen image
int32_t own_width = 0, own_height = 0;

bool screen_image_holds(int32_t width, int32_t height) {
  return width <= image_max_width && height <= image_max_height;
}

// Makes the own buffer for props' picture when there is none; JD_OK when it holds the picture.
int32_t fit_own(int32_t params_status) {
  const int32_t width = props.JPGWidth, height = props.JPGHeight;
  const int64_t pixels = int64_t(width) * height;
  if (own == nullptr) {
    // 4 bytes a pixel must fit the address space's size type with room to spare.
    if (uint64_t(pixels) > (uint64_t(SIZE_MAX) >> 3)) return JD_ERR_NO_MEMORY;
    own = new (std::nothrow) uint8_t[size_t(pixels) * 4];
    if (own == nullptr) return JD_ERR_NO_MEMORY;
    own_width = width;
    own_height = height;
  }
  if (pixels <= int64_t(own_width) * own_height) return JD_OK;
  return params_status != JD_OK ? params_status : JD_ERR_BAD_DIB;
}
}  // namespace

int32_t decode_call(unsigned char* mem, int32_t size) {
  int32_t status = jpgload_init();
  if (status != JD_OK) return status;
  const int32_t params_status = jpgload_params(mem, size);
  const int32_t width = props.JPGWidth, height = props.JPGHeight;
  const bool own_needed = img == nullptr && width >= 1 && height >= 1 && !screen_image_holds(width, height);
  if (own_needed || own != nullptr) {
    status = fit_own(params_status);
    if (status == JD_OK) {
      status = jpgload_read(own);
      rgba_to_bgra_opaque(own, size_t(own_width) * size_t(own_height));
    }
  } else {
    status = jpgload_fit_image(params_status);
    if (status == JD_OK) {
      status = jpgload_read(img + image_header_bytes);
      rgbatobgra();
    }
  }
  jpgload_free();
  return status;
}

Frame decoded_frame() {
  Frame frame;
  if (own != nullptr) {
    frame.data = own;
    frame.width = own_width;
    frame.height = own_height;
  } else if (img != nullptr) {
    frame.data = img + image_header_bytes;
    frame.width = image_width(img);
    frame.height = image_height(img);
  }
  return frame;
}

void decode_release() {
  image_free(img);
  img = nullptr;
  delete[] own;
  own = nullptr;
  own_width = own_height = 0;
}
