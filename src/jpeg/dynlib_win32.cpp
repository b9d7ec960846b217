#include "dynlib.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "wintext.h"

const char dynlib_decoder_name[] = "Jdec10.dll";

namespace {

std::string load_error;

void* loaded(HMODULE module, DWORD error, const char* what) {
  if (module == nullptr) load_error = std::string(what) + ": " + system_message(error);
  return module;
}

uint32_t le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | (at + i < b.size() ? b[at + i] : 0);
  return v;
}

// The file's offset of a relative virtual address, through the section table; 0 when none.
size_t file_offset(const std::vector<uint8_t>& b, size_t sections, int count, uint32_t rva) {
  for (int i = 0; i < count; i++) {
    const size_t s = sections + size_t(i) * 40;
    const uint32_t va = le(b, s + 12, 4), raw_size = le(b, s + 16, 4), raw = le(b, s + 20, 4);
    if (rva >= va && rva < va + raw_size) return raw + (rva - va);
  }
  return 0;
}

// Why LoadLibrary refused a file that is there, read from its headers where the system's
// sentence would not tell: no library at all, another machine's, or (for a missing module) the
// first DLL it imports that cannot be found. Empty when the headers show nothing wrong.
std::string header_problem(const std::wstring& full, DWORD error) {
  HANDLE h = CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  std::vector<uint8_t> b(1 << 20);  // the headers and the import table of any decoder build
  DWORD got = 0;
  const bool read = ReadFile(h, b.data(), DWORD(b.size()), &got, nullptr);
  CloseHandle(h);
  if (!read) return "";
  b.resize(got);
  const size_t pe = le(b, 0x3C, 4);
  if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z' || pe + 24 > b.size() || le(b, pe, 4) != 0x4550)
    return "not a library (no Windows executable header)";
  const uint32_t machine = le(b, pe + 4, 2);
  if (machine != 0x14C) {
    const char* name = machine == 0x8664 ? "x86-64" : machine == 0xAA64 ? "ARM64" : machine == 0x1C4 ? "ARM" : nullptr;
    char text[96];
    snprintf(text, sizeof text, "built for %s (machine 0x%X), not for this 32-bit x86 program", name ? name : "another machine",
             unsigned(machine));
    return text;
  }
  if (error != ERROR_MOD_NOT_FOUND) return "";
  const int sections_count = int(le(b, pe + 6, 2));
  const size_t optional = pe + 24, sections = optional + le(b, pe + 20, 2);
  if (le(b, optional, 2) != 0x10B) return "";  // PE32
  const uint32_t imports_rva = le(b, optional + 104, 4);
  size_t entry = imports_rva != 0 ? file_offset(b, sections, sections_count, imports_rva) : 0;
  for (; entry != 0 && entry + 20 <= b.size() && le(b, entry + 12, 4) != 0; entry += 20) {
    const size_t name_at = file_offset(b, sections, sections_count, le(b, entry + 12, 4));
    std::string dll;
    for (size_t i = name_at; name_at != 0 && i < b.size() && b[i] != 0 && dll.size() < 260; i++) dll += char(b[i]);
    if (dll.empty()) continue;
    // Found as the loader would find it for this file: its own folder first, then the system's.
    HMODULE found = LoadLibraryExW(wide_from_utf8(dll).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (found == nullptr) {
      const std::wstring folder = full.substr(0, full.find_last_of(L"\\/") + 1);
      found = LoadLibraryExW((folder + wide_from_utf8(dll)).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    }
    if (found == nullptr) return "a library it imports is missing: " + dll;
    FreeLibrary(found);
  }
  return "";
}

}  // namespace

// The executable's own folder, then the system folder; never the current directory, where a
// planted library would otherwise be found. Windows before 8 without the search flags: the
// current directory is taken out of the standard search instead, which then holds the
// executable's folder, the system folders and PATH.
void* dynlib_open(const char* name) {
  HMODULE module = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  DWORD error = module != nullptr ? 0 : GetLastError();
  if (module == nullptr && error == ERROR_INVALID_PARAMETER && SetDllDirectoryA("")) {
    module = LoadLibraryA(name);
    error = module != nullptr ? 0 : GetLastError();
  }
  return loaded(module, error, name);
}

// The full path, so that nothing is searched; LOAD_WITH_ALTERED_SEARCH_PATH then looks for the
// library's own imports in its folder first. No error box for a broken file: the message is ours.
void* dynlib_open_file(const char* path) {
  std::wstring full;
  if (!full_path_wide(wide_from_utf8(path), &full)) return loaded(nullptr, GetLastError(), path);
  // The loader adds ".dll" to a name without an extension; a trailing dot asks for the name as
  // it stands.
  const size_t base = full.find_last_of(L"\\/");
  if (full.find(L'.', base == std::wstring::npos ? 0 : base) == std::wstring::npos) full += L'.';
  DWORD mode = 0;
  const bool quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &mode);
  HMODULE module = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD error = module != nullptr ? 0 : GetLastError();
  if (quiet) SetThreadErrorMode(mode, nullptr);
  if (module != nullptr) return module;
  if (GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES) return loaded(nullptr, GetLastError(), path);
  const std::string problem = header_problem(full, error);
  if (problem.empty()) return loaded(nullptr, error, path);
  load_error = std::string(path) + ": " + problem;
  return nullptr;
}

void* dynlib_symbol(void* handle, const char* name) {
  if (handle == nullptr) return nullptr;
  FARPROC proc = GetProcAddress(static_cast<HMODULE>(handle), name);
  void* address;
  static_assert(sizeof proc == sizeof address, "function pointers must be pointer-sized");
  memcpy(&address, &proc, sizeof address);
  return address;
}

const char* dynlib_error() { return load_error.c_str(); }
