// The 8x16 code page 437 font: 256 glyphs of 16 rows, one byte a row, the top bit the leftmost
// pixel. Generated into font8x16.inc by tools/mkfont.
#pragma once

extern const unsigned char font8x16[256][16];
