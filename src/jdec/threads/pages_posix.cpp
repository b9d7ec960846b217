/*
 * Samples residency with at most three mincore calls, whatever the buffer's size, stopping at the
 * first absent page.
 */
#include "threads/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

bool pages_look_fresh(const void* data, size_t bytes) {
  if (data == nullptr || bytes == 0) return false;
  const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return false;
  // The mask below rounds down to the page start mincore requires: with 4096, 0x12345 becomes
  // 0x12000.
  const uintptr_t page = static_cast<uintptr_t>(page_size);
  const uintptr_t start = reinterpret_cast<uintptr_t>(data);
  // The - 1 keeps the last probe inside the buffer.
  const uintptr_t probes[3] = {start, start + bytes / 2, start + bytes - 1};
  for (uintptr_t at : probes) {
    unsigned char resident = 0;
    // A page mincore cannot tell about (not mapped, say) counts as touched.
    if (mincore(reinterpret_cast<void*>(at & ~(page - 1)), 1, &resident) == 0 && (resident & 1) == 0) return true;
  }
  return false;
}
