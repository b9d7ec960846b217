// The facility's image memory: blocks it holds, every byte zero and every page already in, handed
// to the images that fit them; image_create and image_free (screen.h) are built on it. Any
// thread may call these; they take the image memory's own lock, never the facility's.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Images smaller than this come from the heap, which recycles small blocks by itself.
constexpr size_t image_heap_bytes = 128 * 1024;
// At most this much free memory is held for later images; a freed block beyond it goes back to
// the system.
constexpr size_t image_held_bytes_max = size_t(128) << 20;

// Makes sure a free block of at least `bytes` is held, filling a new one in now (every page
// faulted in) when none is. screen_open calls it for an image of the window's size.
void image_memory_reserve(size_t bytes);

// A zeroed block of at least `bytes` on a 16-byte boundary, or null when memory runs out: the
// smallest free held block that fits, else fresh memory whose pages arrive as they are first
// written.
uint8_t* image_memory_take(size_t bytes);

// Gives back a block image_memory_take returned, of which the first `used` bytes may have been
// written: they are zeroed here and the block kept for a later image, or it goes back to the
// system (or the heap) when holding it would pass image_held_bytes_max. Null does nothing.
void image_memory_give_back(uint8_t* block, size_t used);

// For tests: the free blocks held now and their total bytes; giving every free block back.
struct ImageMemoryHeld {
  size_t blocks, bytes;
};
ImageMemoryHeld image_memory_held();
void image_memory_trim();
