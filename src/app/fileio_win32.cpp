#include <string.h>
#include <windows.h>

#include "fileio.h"

namespace {

constexpr int kFiles = 256;
HANDLE handles[kFiles];  // null = not open

HANDLE handle(int number) {
  if (number < 1 || number >= kFiles) return nullptr;
  return handles[number];
}

HANDLE open_with(const char* name, DWORD access, DWORD disposition) {
  HANDLE h = CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

}  // namespace

bool file_open(int number, const char* name) {
  if (number < 1 || number >= kFiles || name == nullptr) return false;
  file_close(number);
  HANDLE h = open_with(name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  // CREATE_NEW: a file that exists but is not writable must not be truncated or replaced.
  if (h == nullptr) h = open_with(name, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  if (h == nullptr) h = open_with(name, GENERIC_READ, OPEN_EXISTING);
  if (h == nullptr) return false;
  handles[number] = h;
  return true;
}

int64_t file_length(int number) {
  HANDLE h = handle(number);
  LARGE_INTEGER size;
  if (h == nullptr || !GetFileSizeEx(h, &size)) return 0;
  return size.QuadPart;
}

void file_read(int number, void* dst, int64_t n) {
  HANDLE h = handle(number);
  if (h == nullptr || dst == nullptr || n <= 0) return;
  unsigned char* out = static_cast<unsigned char*>(dst);
  int64_t done = 0;
  while (done < n) {
    int64_t want = n - done;
    if (want > (1 << 30)) want = 1 << 30;
    DWORD got = 0;
    if (!ReadFile(h, out + done, static_cast<DWORD>(want), &got, nullptr) || got == 0) break;
    done += got;
  }
  memset(out + done, 0, static_cast<size_t>(n - done));
}

void file_close(int number) {
  HANDLE h = handle(number);
  if (h == nullptr) return;
  CloseHandle(h);
  handles[number] = nullptr;
}
