#include "jpgload.h"

#include <stdio.h>
#include <stdlib.h>

#include "pixels.h"
#include "screen.h"

JD_PROPERTIES props;
uint8_t* img = nullptr;

namespace {
const int image_header_bytes = 4;
const int image_max_width = 8191;  // the image header's 13-bit width
const int image_max_height = 65535;

// The stop for a call through a null entry point: the window closes, stderr gets the report
// naming the line of the call and this module, and the process ends with code 7.
[[noreturn]] void null_entry_stop(int line) {
  screen_close();
  fprintf(stderr, "\nAborting due to runtime error %d (%s) at line %d %s %s()\n\n", 7,
          "null pointer access", line, "of", "jpgload");
  fflush(stderr);
  exit(7);
}

// Pixels img holds, from its own header.
int64_t image_pixels() {
  return static_cast<int64_t>(image_width(img)) * image_height(img);
}
}  // namespace

// Each call through an entry point is preceded by this test on the same line, so that the
// report's line number is that of the call.
#define REQUIRE_ENTRY(fn) ((fn) != nullptr ? (void)0 : null_entry_stop(__LINE__))

int32_t jpgloadm(unsigned char* const& mem, const int32_t& size) {
  REQUIRE_ENTRY(jdInit); int32_t status = jdInit(&props);
  if (status != JD_OK) return status;

  props.JPGBytes = mem;
  props.JPGSizeBytes = size;
  REQUIRE_ENTRY(jdRead); int32_t params_status = jdRead(&props, JD_BUFF_READPARAMS);
  const int32_t width = props.JPGWidth;
  const int32_t height = props.JPGHeight;

  const bool size_valid = width >= 1 && height >= 1;
  if (img == nullptr && size_valid) img = image_create(width, height, 0, 0, 0);
  if (img == nullptr || !size_valid || static_cast<int64_t>(width) * height > image_pixels()) {
    // No image to decode into, or one too small for this picture: decode nothing.
    if (params_status != JD_OK) {
      status = params_status;
    } else if (img == nullptr && size_valid && width <= image_max_width && height <= image_max_height) {
      status = JD_ERR_NO_MEMORY;
    } else {
      status = JD_ERR_BAD_DIB;
    }
  } else {
    props.JPGColor = JD_YCBCR;
    props.DIBColor = JD_RGBA;
    props.DIBWidth = width;
    props.DIBHeight = height;
    props.DIBChannels = 4;
    props.DIBBytes = img + image_header_bytes;
    props.DIBPadBytes = dibpad(props.DIBWidth, props.DIBChannels);
    REQUIRE_ENTRY(jdRead); status = jdRead(&props, JD_BUFF_READWHOLEIMAGE);
    rgbatobgra();
  }

  REQUIRE_ENTRY(jdFree); jdFree(&props);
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
