// The pictures --save writes: a decode as PNG, and a decode's differences from libjpeg-turbo's
// as a PNG map.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "frame.h"

struct Reference;

// DIR/RELATIVE.png, or with several libraries DIR/RELATIVE.K.png for the K-th (from 1); with
// `difference`, ".diff.png" in place of ".png".
std::string saved_path(const std::string& dir, const std::string& relative, int lib_index, int libraries,
                       bool difference);

// A screen image's pixels as packed RGB rows, top-down.
std::vector<uint8_t> image_rgb(const uint8_t* image);
// The same for pixels held anywhere.
std::vector<uint8_t> frame_rgb(const Frame& frame);

// The map of `image`'s differences from `ref` (the same size; empty otherwise) as packed RGB:
// black where a pixel agrees, elsewhere each channel's absolute difference times 255 over the
// largest difference of any channel in the picture, rounded.
std::vector<uint8_t> difference_map(const uint8_t* image, const Reference& ref);
std::vector<uint8_t> difference_map(const Frame& frame, const Reference& ref);

// Writes width x height packed RGB pixels as a PNG file at `path`, making its folders, over a
// file already there. False with the system's reason when that fails.
bool save_png(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb, std::string* reason);
