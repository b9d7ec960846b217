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

// Fresh pages cost a fault each on first touch (about 5 us per 4 KiB). Large blocks are mapped
// with MAP_POPULATE so the kernel hands them over zeroed and present in one go, inside this call;
// page-aligned, so 16-byte aligned too. Small ones come from calloc.
void* platform_alloc_zeroed(size_t bytes) {
  constexpr size_t map_threshold = 128 * 1024;
  if (bytes >= map_threshold) {
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
  }
  void* block = calloc(1, bytes);
  if (block && reinterpret_cast<uintptr_t>(block) % 16 == 0) return block;
  free(block);
  if (posix_memalign(&block, 16, bytes) != 0) return nullptr;
  memset(block, 0, bytes);
  return block;
}
