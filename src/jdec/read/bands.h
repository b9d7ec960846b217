// The whole-image read on several threads: the picture is cut into horizontal bands, each decoded
// by its own decompressor on the same output memory. A band either starts at its first row with
// jpeg_skip_scanlines (the rows above are still entropy-decoded), or, when the picture has
// restart markers on row boundaries, from a stream of its own: the picture's headers with the
// band's height, its restart intervals renumbered from 0, and an end marker.
#ifndef JDEC_BANDS_H
#define JDEC_BANDS_H

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

// Where the decoded rows go.
struct BandOutput {
  J_COLOR_SPACE space;  // the engine's output colour space
  int components;       // the engine's bytes a pixel
  unsigned char* top;   // the picture's top row in the caller's buffer
  ptrdiff_t step;       // bytes from one picture row to the next (negative: bottom row first)
  // Non-null: each engine row goes through this into the caller's row (CMYK to RGB).
  void (*convert)(const JSAMPLE* from, unsigned char* to, JDIMENSION width, const void* context);
  const void* convert_context;
  long max_memory;  // each decompressor's working memory cap
};

// Decodes the picture whose header `header` has read from data on several threads, if it
// qualifies (a single scan, large enough, more than one core, the pool free). True when every row
// was written and no band met damaged data; false when the caller must decode on one thread
// (the caller's buffer may then hold partial bands, which the one-thread decode overwrites).
bool read_in_bands(const unsigned char* data, size_t size, j_decompress_ptr header, const BandOutput& out);

#endif
