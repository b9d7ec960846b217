// The tool's timed call: jpgloadm's steps (init, header, the picture's image, the whole-image
// read, the conversion, free), into the shared screen image `img` when it can hold the picture,
// else into a buffer of the tool's own (a picture wider than the screen image's 8191 pixels).
#pragma once

#include <stdint.h>

// Decoded pixels: width x height, 4 bytes a pixel (blue, green, red, 255), rows from the top
// with no gap. Null data: none.
struct Frame {
  const uint8_t* data = nullptr;
  int32_t width = 0, height = 0;
};

// One call on size bytes at mem; the status as jpgloadm gives it. The first call that gets a
// picture size makes its image (img, or the own buffer when img cannot hold it); later calls
// reuse it until decode_release. A missing entry point ends the process as jpgloadm does.
int32_t decode_call(unsigned char* mem, int32_t size);

// The pixels of the last call's picture, in img or the own buffer; none when neither was made.
Frame decoded_frame();

// Frees img and the own buffer: the next picture gets an image of its own size.
void decode_release();
