// The tool's timed call: jpgloadm's steps (init, header, the picture's image, the whole-image
// read, the conversion, free), into a screen image when one can hold the picture, else into a
// buffer of the tool's own (a picture wider than the screen image's 8191 pixels).
#pragma once

#include <stdint.h>

#include "frame.h"

// Where one library decodes the current picture: made by its first call that gets a picture
// size, reused by the later ones, given back by decode_release.
struct DecodeTarget {
  uint8_t* image = nullptr;  // a screen image
  uint8_t* own = nullptr;    // the own buffer, when no screen image can hold the picture
  int32_t own_width = 0, own_height = 0;
};

// One call on size bytes at mem into `target`, through the entry points in use; the status as
// jpgloadm gives it. A missing entry point ends the process as jpgloadm does.
int32_t decode_call(DecodeTarget* target, unsigned char* mem, int32_t size);

// The target's pixels; none when nothing was made.
Frame target_frame(const DecodeTarget& target);

// Gives back the target's image or buffer: the next picture gets one of its own size.
void decode_release(DecodeTarget* target);
