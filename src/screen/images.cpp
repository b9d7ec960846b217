// The memory the facility holds for images (images.h).
#include "images.h"

#include <string.h>

#include <mutex>
#include <new>
#include <vector>

#include "backend.h"

namespace {

// A mapping the facility made for images: held free (every byte zero), or holding one image.
struct Block {
  uint8_t* start;
  size_t length;  // what platform_unmap takes
  size_t taken;   // bytes of the image it holds now, 0 while free
};

// Never destroyed: an image may be freed while the process exits.
std::mutex& blocks_lock = *new std::mutex;
std::vector<Block>& blocks = *new std::vector<Block>;  // guarded by blocks_lock
size_t free_bytes = 0;                                 // the free blocks' lengths; guarded by blocks_lock

// The smallest free block of at least `bytes`, or blocks.size(). Under blocks_lock.
size_t best_fit(size_t bytes) {
  size_t best = blocks.size();
  for (size_t i = 0; i < blocks.size(); i++)
    if (blocks[i].taken == 0 && blocks[i].length >= bytes && (best == blocks.size() || blocks[i].length < blocks[best].length))
      best = i;
  return best;
}

// Adds a block to the table, or gives it back to the system when the table cannot grow. Under
// blocks_lock.
bool record(const Block& block) {
  try {
    blocks.push_back(block);
    return true;
  } catch (const std::bad_alloc&) {
    platform_unmap(block.start, block.length);
    return false;
  }
}

size_t find_taken(const uint8_t* start) {
  for (size_t i = 0; i < blocks.size(); i++)
    if (blocks[i].start == start && blocks[i].taken != 0) return i;
  return blocks.size();
}

}  // namespace

void image_memory_reserve(size_t bytes) {
  {
    std::lock_guard<std::mutex> hold(blocks_lock);
    if (best_fit(bytes) < blocks.size()) return;
  }
  size_t length = 0;
  uint8_t* start = static_cast<uint8_t*>(platform_map(bytes, true, &length));
  if (start == nullptr) return;  // images then get fresh memory, as they would without a screen
  std::lock_guard<std::mutex> hold(blocks_lock);
  if (record(Block{start, length, 0})) free_bytes += length;
}

uint8_t* image_memory_take(size_t bytes) {
  if (bytes == 0) return nullptr;
  if (bytes < image_heap_bytes) return static_cast<uint8_t*>(platform_heap_block(bytes));
  {
    std::lock_guard<std::mutex> hold(blocks_lock);
    const size_t i = best_fit(bytes);
    if (i < blocks.size()) {
      blocks[i].taken = bytes;
      free_bytes -= blocks[i].length;
      return blocks[i].start;
    }
  }
  size_t length = 0;
  uint8_t* start = static_cast<uint8_t*>(platform_map(bytes, false, &length));
  if (start == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(blocks_lock);
  return record(Block{start, length, bytes}) ? start : nullptr;
}

void image_memory_give_back(uint8_t* start, size_t bytes) {
  if (start == nullptr) return;
  size_t length = 0, taken = 0;
  bool keep = false;
  {
    std::lock_guard<std::mutex> hold(blocks_lock);
    const size_t i = find_taken(start);
    if (i == blocks.size()) {
      // Not a mapping of ours: a heap block, or (against the contract) nothing image_memory_take
      // returned, which is left alone rather than given to the wrong owner.
      if (bytes < image_heap_bytes) platform_heap_free(start);
      return;
    }
    length = blocks[i].length;
    taken = blocks[i].taken;
    keep = free_bytes + length <= image_held_bytes_max;
    if (keep) {
      // Still marked taken while it is zeroed, outside the lock, so no one is handed it early.
      free_bytes += length;
    } else {
      blocks.erase(blocks.begin() + ptrdiff_t(i));
    }
  }
  if (!keep) {
    platform_unmap(start, length);
    return;
  }
  memset(start, 0, taken);
  std::lock_guard<std::mutex> hold(blocks_lock);
  blocks[find_taken(start)].taken = 0;
}

ImageMemoryHeld image_memory_held() {
  std::lock_guard<std::mutex> hold(blocks_lock);
  ImageMemoryHeld held{0, free_bytes};
  for (const Block& b : blocks) held.blocks += b.taken == 0 ? 1 : 0;
  return held;
}

void image_memory_trim() {
  std::lock_guard<std::mutex> hold(blocks_lock);
  for (size_t i = blocks.size(); i-- > 0;) {
    if (blocks[i].taken != 0) continue;
    platform_unmap(blocks[i].start, blocks[i].length);
    free_bytes -= blocks[i].length;
    blocks.erase(blocks.begin() + ptrdiff_t(i));
  }
}
