#include "dynlib.h"

#include <string.h>
#include <windows.h>

#include <string>

const char dynlib_decoder_name[] = "Jdec10.dll";

namespace {

std::string load_error;

std::string system_message(DWORD code) {
  char text[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) n--;
  if (n == 0) return "LoadLibrary failed with error " + std::to_string(code);
  return std::string(text, n);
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
  if (module == nullptr) load_error = std::string(name) + ": " + system_message(error);
  return module;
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
