// Binary file access by file number (1 .. 255). Nothing here prints or stops the program; a
// number that is not open (or out of range) makes every call a no-op.
#pragma once

#include <stdint.h>

// Opens `name` as file `number`: the existing file for reading and writing; if there is none, a
// new empty file for reading and writing; failing both, the existing file for reading only.
// Returns whether one of them worked. A number already open is closed first.
bool file_open(int number, const char* name);

// Length of the open file in bytes; 0 when the number is not open.
int64_t file_length(int number);

// Reads n bytes from the current position into dst. When fewer than n remain, the rest of the n
// bytes is filled with zeros. Nothing is read (and dst not touched) for n <= 0, a null dst or a
// number that is not open.
void file_read(int number, void* dst, int64_t n);

// Closes the file; nothing happens for a number that is not open.
void file_close(int number);
