#include "files.h"

#include <stdint.h>
#include <windows.h>

#include <exception>

#include "wintext.h"

namespace {

constexpr int64_t kTooLarge = int64_t{1} << 31;

// Closes the handle when the read is over, whichever way it ends.
struct Handle {
  HANDLE h;
  ~Handle() { CloseHandle(h); }
};

DWORD attributes(const std::string& path) { return GetFileAttributesW(file_path_wide(path).c_str()); }

bool fail(std::string* reason, const std::string& text) {
  if (reason != nullptr) *reason = text;
  return false;
}

}  // namespace

bool is_folder(const std::string& path) {
  const DWORD a = attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool read_named_file(const std::string& path, std::vector<unsigned char>* bytes, std::string* reason) {
  bytes->clear();
  // OPEN_EXISTING: a missing file is never created. Others may go on writing or renaming it.
  HANDLE h = CreateFileW(file_path_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A folder cannot be opened this way at all: say what it is rather than "Access denied",
    // since Wine has no sentence for ERROR_DIRECTORY_NOT_SUPPORTED.
    if (is_folder(path)) return fail(reason, "Is a folder");
    return fail(reason, system_message(error));
  }
  Handle file{h};
  // A device (CON, NUL, a serial port) or a pipe is no picture: reading one could wait forever.
  const DWORD type = GetFileType(h);
  if (type != FILE_TYPE_DISK)
    return fail(reason, type == FILE_TYPE_PIPE ? "not a regular file: a pipe" : "not a regular file: a device");
  // A 32-bit process has no room for a file near 2 GiB: that is a reason too, never a crash.
  try {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) return fail(reason, system_message(GetLastError()));
    if (size.QuadPart >= kTooLarge) return fail(reason, "file too large");
    bytes->reserve(static_cast<size_t>(size.QuadPart));
    // Read to the end rather than to the size: a file may grow.
    unsigned char chunk[1 << 16];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(h, chunk, sizeof chunk, &got, nullptr)) {
        const DWORD error = GetLastError();
        bytes->clear();
        return fail(reason, system_message(error));
      }
      if (got == 0) break;
      if (static_cast<int64_t>(bytes->size()) + got >= kTooLarge) {
        std::vector<unsigned char>().swap(*bytes);
        return fail(reason, "file too large");
      }
      bytes->insert(bytes->end(), chunk, chunk + got);
    }
  } catch (const std::exception&) {  // bad_alloc, or length_error beyond the vector's max_size
    std::vector<unsigned char>().swap(*bytes);
    return fail(reason, system_message(ERROR_NOT_ENOUGH_MEMORY));
  }
  return true;
}

bool list_folder(const std::string& path, std::vector<std::string>* names, std::string* reason) {
  names->clear();
  std::wstring pattern = file_path_wide(path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND && is_folder(path)) return true;  // nothing in it, not even "."
    return fail(reason, system_message(error));
  }
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names->push_back(utf8_from_wide(name.c_str()));
  } while (FindNextFileW(find, &entry));
  const DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) {
    names->clear();
    return fail(reason, system_message(error));
  }
  return true;
}
