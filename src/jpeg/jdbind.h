// Binding of the decoder library libjdec10 at run time.
#pragma once

#include <string>

#include "jdec.h"

// Handle of the loaded library; null until loadjd has loaded it.
extern void* hjd;

// The library's entry points, jdInit_fn jdInit and so on; each null when the library does not
// export it (even decorated).
#define JDBIND_DECLARE(name, result, params) extern name##_fn name;
JD_ENTRY_POINTS(JDBIND_DECLARE)
#undef JDBIND_DECLARE

// One loaded library: its handle and its six entry points, each null when not exported.
struct JdEntryPoints {
  void* handle = nullptr;
#define JDBIND_MEMBER(name, result, params) name##_fn name = nullptr;
  JD_ENTRY_POINTS(JDBIND_MEMBER)
#undef JDBIND_MEMBER
};

// Loads the library and looks up the six entry points (any may be missing) into *library: the
// file at `path` exactly (dynlib_open_file) or, with a null path, "libjdec10.so" by its bare
// name. False when the library cannot be loaded; dynlib_error then has the loader's message.
// A library stays loaded for the life of the process.
bool load_entry_points(const char* path, JdEntryPoints* library);

// Makes `library` the one hjd and the module-level entry points name, so that jpgloadm and its
// steps call it.
void use_entry_points(const JdEntryPoints& library);

// load_entry_points, then use_entry_points of what it loaded.
bool bindjd(const char* path);

// The entry points `library` lacks, in jdec.h's order, joined by ", "; "" when none.
std::string missing_entry_points(const JdEntryPoints& library);

// Loads "libjdec10.so" by its bare name and looks up the six entry points. When the library
// cannot be loaded it writes "JPEG library not found" on the screen, waits for a key and ends
// the process with code 0.
void loadjd();
