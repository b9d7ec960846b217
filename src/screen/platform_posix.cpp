// Platform services for Linux and other POSIX systems.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "backend.h"

std::string platform_executable_path() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  return std::string(path, size_t(n));
}

namespace {
constexpr size_t huge = size_t(2) << 20;

size_t huge_length(size_t bytes) { return (bytes + huge - 1) / huge * huge; }

size_t page_length(size_t bytes) {
  const long page = sysconf(_SC_PAGESIZE);
  const size_t unit = page > 0 ? size_t(page) : 4096;
  return (bytes + unit - 1) / unit * unit;
}

// Fresh anonymous memory on a 2 MiB boundary, rounded up to whole 2 MiB, with transparent huge
// pages asked for: a first touch then costs one fault and one zeroing per 2 MiB instead of per
// 4 KiB. Where the system offers no huge pages the madvise fails and the block faults 4 KiB at
// a time. Nothing is touched here.
void* map_huge_aligned(size_t bytes, size_t* length_out) {
  if (bytes > SIZE_MAX - 2 * huge) return nullptr;
  size_t length = huge_length(bytes);
  void* raw = mmap(nullptr, length + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + huge - 1) & ~(huge - 1);
  size_t head = start - reinterpret_cast<uintptr_t>(raw);
  if (head) munmap(raw, head);
  if (huge - head) munmap(reinterpret_cast<void*>(start + length), huge - head);
  void* block = reinterpret_cast<void*>(start);
#ifdef MADV_HUGEPAGE
  madvise(block, length, MADV_HUGEPAGE);
#endif
  *length_out = length;
  return block;
}

// Fresh anonymous memory in 4 KiB pages, even where the system gives huge pages unasked; with
// `populate` the kernel faults every page in before returning.
void* map_small_pages(size_t bytes, bool populate, size_t* length_out) {
  if (bytes > SIZE_MAX / 2) return nullptr;
  const size_t length = page_length(bytes);
  void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0), -1, 0);
  if (block == MAP_FAILED) return nullptr;
#ifdef MADV_NOHUGEPAGE
  if (!populate) madvise(block, length, MADV_NOHUGEPAGE);
#endif
  *length_out = length;
  return block;
}
}  // namespace

void* platform_map_pages(size_t bytes) {
  size_t length = 0;
  return map_small_pages(bytes, true, &length);
}

void* platform_map_huge(size_t bytes) {
  size_t length = 0;
  uint8_t* block = static_cast<uint8_t*>(map_huge_aligned(bytes, &length));
  if (block == nullptr) return nullptr;
#ifdef MADV_POPULATE_WRITE
  if (madvise(block, length, MADV_POPULATE_WRITE) == 0) return block;
#endif
  // Kernels before 5.14: fault the pages in here, still inside the call.
  for (size_t offset = 0; offset < length; offset += 4096) reinterpret_cast<volatile uint8_t*>(block)[offset] = 0;
  return block;
}

// Populated blocks (the facility's own, filled in when the screen opens) and fresh ones (images
// larger than any it holds, faulted by the decoder's threads as they write their own rows) both
// come in 4 KiB pages: see the README's speed page for the measurements behind the choice.
void* platform_map(size_t bytes, bool populate, size_t* length) { return map_small_pages(bytes, populate, length); }

void platform_unmap(void* block, size_t length) {
  if (block != nullptr) munmap(block, length);
}

void* platform_heap_block(size_t bytes) {
  void* block = calloc(1, bytes);
  if (block && reinterpret_cast<uintptr_t>(block) % 16 == 0) return block;
  free(block);
  if (posix_memalign(&block, 16, bytes) != 0) return nullptr;
  memset(block, 0, bytes);
  return block;
}

void platform_heap_free(void* block) { free(block); }
