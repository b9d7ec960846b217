#include "dynlib.h"

#include <dlfcn.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

const char dynlib_decoder_name[] = "libjdec10.so";

namespace {
std::string load_error;
}

void* dynlib_open(const char* name) {
  void* handle = dlopen(name, RTLD_NOW);
  if (handle == nullptr) {
    const char* message = dlerror();  // read at once: the next dl call overwrites it
    load_error = message != nullptr ? message : "dlopen failed";
  }
  return handle;
}

void* dynlib_open_file(const char* path) {
  // dlopen searches for a name without a slash; "./" makes it a path.
  const std::string file = strchr(path, '/') != nullptr ? path : std::string("./") + path;
  struct stat info;
  if (stat(file.c_str(), &info) != 0) {
    load_error = strerror(errno);
    return nullptr;
  }
  void* handle = dynlib_open(file.c_str());
  // dlerror begins with the file it failed on: this one (a file that is no library, or one for
  // another architecture, "wrong ELF class"), or a library it needs.
  const std::string own = file + ": ";
  if (handle == nullptr && load_error.compare(0, own.size(), own) == 0) {
    load_error.erase(0, own.size());
  } else if (handle == nullptr && load_error.find(": ") != std::string::npos) {
    load_error = "a library it needs: " + load_error;
  }
  return handle;
}

void* dynlib_symbol(void* handle, const char* name) {
  if (handle == nullptr) return nullptr;
  return dlsym(handle, name);
}

const char* dynlib_error() { return load_error.c_str(); }
