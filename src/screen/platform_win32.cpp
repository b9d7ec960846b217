// Platform services for Windows.
#include <stdint.h>
#include <windows.h>

#include "backend.h"

std::string platform_executable_path() {
  char path[MAX_PATH + 1];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return std::string();
  return std::string(path, n);
}

// Committed pages are zero; touching each one now brings it in, so that the caller's first pass
// over the block pays no page faults.
void* platform_map_pages(size_t bytes) {
  uint8_t* block = static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (block == nullptr) return nullptr;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const size_t page = info.dwPageSize > 0 ? info.dwPageSize : 4096;
  for (size_t offset = 0; offset < bytes; offset += page) reinterpret_cast<volatile uint8_t*>(block)[offset] = 0;
  return block;
}

// Large pages need a privilege that ordinary programs lack: plain pages instead.
void* platform_map_huge(size_t bytes) { return platform_map_pages(bytes); }

// Page-aligned (so 16-byte aligned) for every size.
void* platform_alloc_zeroed(size_t bytes) { return platform_map_pages(bytes); }
