// Platform services for Windows.
#include <malloc.h>
#include <stdint.h>
#include <string.h>
#include <windows.h>

#include <vector>

#include "backend.h"

// In UTF-8, as every name the facility handles.
std::string platform_executable_path() {
  std::vector<wchar_t> path(32768);
  DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
  if (n == 0 || n >= path.size()) return std::string();
  int bytes = WideCharToMultiByte(CP_UTF8, 0, path.data(), int(n), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string out(size_t(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path.data(), int(n), &out[0], bytes, nullptr, nullptr);
  return out;
}

namespace {

size_t page_size() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize > 0 ? info.dwPageSize : 4096;
}

// Committed pages read as zero and come in on first touch; page-aligned, so 16-byte aligned too.
uint8_t* commit_pages(size_t bytes) {
  return static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

// Writing each page brings it in now, so that the next writer pays no page faults.
void touch_pages(uint8_t* block, size_t bytes) {
  const size_t page = page_size();
  for (size_t offset = 0; offset < bytes; offset += page) reinterpret_cast<volatile uint8_t*>(block)[offset] = 0;
}

}  // namespace

void* platform_map_pages(size_t bytes) {
  uint8_t* block = commit_pages(bytes);
  if (block != nullptr) touch_pages(block, bytes);
  return block;
}

// Large pages need a privilege that ordinary programs lack: plain pages instead.
void* platform_map_huge(size_t bytes) { return platform_map_pages(bytes); }

void* platform_map(size_t bytes, bool populate, size_t* length) {
  const size_t page = page_size();
  if (bytes > SIZE_MAX - page) return nullptr;
  const size_t whole = (bytes + page - 1) / page * page;
  uint8_t* block = commit_pages(whole);
  if (block == nullptr) return nullptr;
  if (populate) touch_pages(block, whole);
  *length = whole;
  return block;
}

void platform_unmap(void* block, size_t) {
  if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
}

void* platform_heap_block(size_t bytes) {
  void* block = _aligned_malloc(bytes, 16);
  if (block != nullptr) memset(block, 0, bytes);
  return block;
}

void platform_heap_free(void* block) { _aligned_free(block); }
