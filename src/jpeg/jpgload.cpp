#include "jpgload.h"

#include <stdio.h>
#include <stdlib.h>

#include "pixels.h"
#include "screen.h"

JD_PROPERTIES props;
uint8_t* img = nullptr;

namespace {
// The stop for a call through a null entry point: the window closes, stderr gets the report
// naming the line of the call and this module, and the process ends with code 7.
[[noreturn]] void null_entry_stop(int line) {
  screen_close();
  fprintf(stderr,
          "\nAborting due to runtime error 7 (null pointer access) at line %d of jpgload()\n\n",
          line);
  fflush(stderr);
  exit(7);
}

// Pixels img holds, from its own header.
int64_t image_pixels() { return static_cast<int64_t>(image_width(img)) * image_height(img); }
}  // namespace

// The entry point `fn`, checked: REQUIRE_ENTRY(fn)(arguments) calls fn when it is bound and
// otherwise stops with the line of the call. Check and call are one expression, so the line is
// the call's however the code is laid out.
#define REQUIRE_ENTRY(fn) ((fn) != nullptr ? (fn) : (null_entry_stop(__LINE__), (fn)))

int32_t jpgload_init() { return REQUIRE_ENTRY(jdInit)(&props); }

int32_t jpgload_params(unsigned char* mem, int32_t size) {
  props.JPGBytes = mem;
  props.JPGSizeBytes = size;
  return REQUIRE_ENTRY(jdRead)(&props, JD_BUFF_READPARAMS);
}

int32_t jpgload_fit_image(int32_t params_status) {
  const int32_t width = props.JPGWidth;
  const int32_t height = props.JPGHeight;
  const bool size_valid = width >= 1 && height >= 1;
  if (img == nullptr && size_valid) img = image_create(width, height, 0, 0, 0);
  if (img != nullptr && size_valid && static_cast<int64_t>(width) * height <= image_pixels())
    return JD_OK;
  // No image to decode into, or one too small for this picture: decode nothing.
  if (params_status != JD_OK) return params_status;
  if (img == nullptr && size_valid && width <= image_max_width && height <= image_max_height)
    return JD_ERR_NO_MEMORY;
  return JD_ERR_BAD_DIB;
}

int32_t jpgload_read(uint8_t* pixels) {
  props.JPGColor = JD_YCBCR;
  props.DIBColor = JD_RGBA;
  props.DIBWidth = props.JPGWidth;
  props.DIBHeight = props.JPGHeight;
  props.DIBChannels = 4;
  props.DIBBytes = pixels;
  props.DIBPadBytes = dibpad(props.DIBWidth, props.DIBChannels);
  return REQUIRE_ENTRY(jdRead)(&props, JD_BUFF_READWHOLEIMAGE);
}

void jpgload_free() { REQUIRE_ENTRY(jdFree)(&props); }

int32_t jpgloadm(unsigned char* const& mem, const int32_t& size) {
  int32_t status = jpgload_init();
  if (status != JD_OK) return status;
  const int32_t params_status = jpgload_params(mem, size);
  status = jpgload_fit_image(params_status);
  if (status == JD_OK) {
    status = jpgload_read(img + image_header_bytes);
    rgbatobgra();
  }
  jpgload_free();
  return status;
}

int32_t dibpad(int32_t width, int32_t channels) {
  // Unsigned arithmetic: the 32-bit wrap the formula implies, without signed overflow.
  const uint32_t row = static_cast<uint32_t>(width) * static_cast<uint32_t>(channels);
  return static_cast<int32_t>(((row + 3u) & ~3u) - row);
}

void rgbatobgra() {
  if (img == nullptr) return;
  int64_t count = static_cast<int64_t>(props.JPGWidth) * props.JPGHeight;
  if (count < 1) return;
  const int64_t capacity = image_pixels();
  if (count > capacity) count = capacity;
  rgba_to_bgra_opaque(img + image_header_bytes, static_cast<size_t>(count));
}
