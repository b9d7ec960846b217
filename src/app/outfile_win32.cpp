#include "outfile.h"

#include <windows.h>

#include "wintext.h"

namespace {
bool fail(DWORD error, std::string* reason) {
  *reason = system_message(error);
  return false;
}

bool is_folder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }
}  // namespace

bool make_folders(const std::string& path, std::string* reason) {
  if (path.empty()) return true;
  const std::wstring wide = file_path_wide(path);
  if (is_folder(wide)) return true;
  size_t slash = path.size();
  while (slash > 0 && !is_separator(path[slash - 1])) slash--;
  // A parent other than a drive ("C:") or the root.
  if (slash > 1 && path[slash - 2] != ':' && !make_folders(path.substr(0, slash - 1), reason)) return false;
  if (CreateDirectoryW(wide.c_str(), nullptr)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS && is_folder(wide)) return true;
  return fail(error, reason);
}

bool write_whole_file(const std::string& path, const std::vector<unsigned char>& bytes, std::string* reason) {
  const HANDLE file = CreateFileW(file_path_wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(GetLastError(), reason);
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = bytes.size() - done > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size() - done);
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) {
      const DWORD error = GetLastError();
      CloseHandle(file);
      return fail(error, reason);
    }
    done += written;
  }
  if (!CloseHandle(file)) return fail(GetLastError(), reason);
  return true;
}
