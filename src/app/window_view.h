// What the tool's window shows of a picture: a window-sized screen image made from its pixels,
// either the part at a pan offset (unscaled) or the whole picture scaled to fit.
#pragma once

#include <stdint.h>

#include "frame.h"

// The size of the whole of a width x height picture scaled to fit a box of box_w x box_h,
// keeping its shape and never enlarged; each side at least 1 pixel.
void fit_size(int32_t width, int32_t height, int box_w, int box_h, int* fit_w, int* fit_h);

// Fills `view` (a screen image) with the frame's pixels from (x, y) on, at the top-left, and
// opaque black where the picture does not reach.
void view_unscaled(const Frame& frame, int32_t x, int32_t y, uint8_t* view);

// Fills `view` with the whole frame scaled to fit it (fit_size) at the top-left, opaque black
// elsewhere. Each shown pixel is the average of the source pixels whose area falls in it, its
// channels rounded to the nearest.
void view_fit(const Frame& frame, uint8_t* view);
