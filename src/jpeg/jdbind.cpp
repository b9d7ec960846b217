#include "jdbind.h"

#include <stdio.h>
#include <string.h>

#include "dynlib.h"
#include "screen.h"

void* hjd = nullptr;
#define JDBIND_DEFINE(name, result, params) name##_fn name = nullptr;
JD_ENTRY_POINTS(JDBIND_DEFINE)
#undef JDBIND_DEFINE

void* dynlib_find(void* handle, const char* name) {
  void* address = dynlib_symbol(handle, name);
  if (address != nullptr || strchr(name, '@') != nullptr) return address;
  // stdcall exports carry "@" and the argument bytes; try every size a 32-bit call can have.
  char decorated[256];
  for (int bytes = 0; bytes <= 252 && address == nullptr; bytes += 4) {
    int length = snprintf(decorated, sizeof decorated, "%s@%d", name, bytes);
    if (length < 0 || length >= static_cast<int>(sizeof decorated)) return nullptr;
    address = dynlib_symbol(handle, decorated);
  }
  return address;
}

namespace {
// Function and object pointers share a representation on every platform this builds for.
template <typename Fn>
Fn entry_point(void* handle, const char* name) {
  void* address = dynlib_find(handle, name);
  Fn fn;
  static_assert(sizeof fn == sizeof address, "function pointers must be pointer-sized");
  memcpy(&fn, &address, sizeof fn);
  return fn;
}
}  // namespace

bool load_entry_points(const char* path, JdEntryPoints* library) {
  JdEntryPoints loaded;
  loaded.handle = path != nullptr ? dynlib_open_file(path) : dynlib_open(dynlib_decoder_name);
  if (loaded.handle == nullptr) return false;
#define JDBIND_LOOK_UP(name, result, params) loaded.name = entry_point<name##_fn>(loaded.handle, #name);
  JD_ENTRY_POINTS(JDBIND_LOOK_UP)
#undef JDBIND_LOOK_UP
  *library = loaded;
  return true;
}

void use_entry_points(const JdEntryPoints& library) {
  hjd = library.handle;
#define JDBIND_USE(name, result, params) name = library.name;
  JD_ENTRY_POINTS(JDBIND_USE)
#undef JDBIND_USE
}

bool bindjd(const char* path) {
  JdEntryPoints library;
  if (!load_entry_points(path, &library)) {
    hjd = nullptr;
    return false;
  }
  use_entry_points(library);
  return true;
}

std::string missing_entry_points(const JdEntryPoints& library) {
  std::string missing;
#define JDBIND_MISSING(name, result, params) \
  if (library.name == nullptr) missing += std::string(missing.empty() ? "" : ", ") + #name;
  JD_ENTRY_POINTS(JDBIND_MISSING)
#undef JDBIND_MISSING
  return missing;
}

void loadjd() {
  if (!bindjd(nullptr)) {
    screen_print("JPEG library not found\r\n");
    screen_wait_key();
    screen_end(0);
  }
}
