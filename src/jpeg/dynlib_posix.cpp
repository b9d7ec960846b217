#include "dynlib.h"

#include <dlfcn.h>
#include <elf.h>
#include <stdio.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

const char dynlib_decoder_name[] = "libjdec10.so";

namespace {
std::string load_error;

// Why a file that is there is no library for this program, read from its ELF header; empty when
// the header shows nothing wrong (the loader's message then says what is).
std::string header_problem(const std::string& file) {
  unsigned char h[20] = {};
  FILE* in = fopen(file.c_str(), "rb");
  const size_t got = in != nullptr ? fread(h, 1, sizeof h, in) : 0;
  if (in != nullptr) fclose(in);
  if (in == nullptr) return "";
  if (got < sizeof h || memcmp(h, "\x7f" "ELF", 4) != 0) return "not a library (no ELF header)";
  const int bits = h[4] == ELFCLASS32 ? 32 : h[4] == ELFCLASS64 ? 64 : 0;
  const int machine = h[5] == ELFDATA2MSB ? (h[18] << 8 | h[19]) : (h[19] << 8 | h[18]);
  const int own_bits = sizeof(void*) * 8;
#if defined(__x86_64__)
  const int own_machine = EM_X86_64;
#elif defined(__i386__)
  const int own_machine = EM_386;
#elif defined(__aarch64__)
  const int own_machine = EM_AARCH64;
#else
  const int own_machine = machine;
#endif
  if (bits != own_bits || machine != own_machine) {
    char text[128];
    snprintf(text, sizeof text, "built for another architecture (%d-bit, ELF machine %d; this program is %d-bit, machine %d)",
             bits, machine, own_bits, own_machine);
    return text;
  }
  return "";
}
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
    load_error = std::string(path) + ": " + strerror(errno);
    return nullptr;
  }
  void* handle = dynlib_open(file.c_str());
  if (handle != nullptr) return handle;
  if (const std::string problem = header_problem(file); !problem.empty()) {
    load_error = std::string(path) + ": " + problem;
    return nullptr;
  }
  // dlerror begins with the file it failed on: this one, or a library it needs.
  const std::string own = file + ": ";
  if (load_error.compare(0, own.size(), own) == 0) load_error.erase(0, own.size());
  else if (load_error.find(": ") != std::string::npos) load_error = "a library it needs: " + load_error;
  load_error = std::string(path) + ": " + load_error;
  return nullptr;
}

void* dynlib_symbol(void* handle, const char* name) {
  if (handle == nullptr) return nullptr;
  return dlsym(handle, name);
}

const char* dynlib_error() { return load_error.c_str(); }
