// Library loading seam: one implementation file per platform (dynlib_posix.cpp, ...).
#pragma once

// The decoder library's file name on this platform, without a directory.
extern const char dynlib_decoder_name[];

// Loads a library by the name as given (the system's search applies); null on failure, the
// loader's message then kept for dynlib_error.
void* dynlib_open(const char* name);

// Loads exactly the library file at `path` (UTF-8): a relative path is taken against the current
// directory and never searched for. Null on failure, "PATH: REASON" then kept for dynlib_error:
// the system's reason for a file that is not there, else one that tells a file that is no
// library, one built for another architecture and a missing library it needs apart.
void* dynlib_open_file(const char* path);

// The address of the exact symbol name in the library, or null.
void* dynlib_symbol(void* handle, const char* name);

// The loader's message from the last failed dynlib_open, "" when there was none.
const char* dynlib_error();

// dynlib_symbol by the exact name, then, when that fails and the name holds no '@', by the
// decorated names "name@0", "name@4", ... "name@252"; the first found, or null.
void* dynlib_find(void* handle, const char* name);
