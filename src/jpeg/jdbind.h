// Binding of the decoder library libjdec10 at run time.
#pragma once

#define JDEC_DYNAMIC
#include "jdec.h"

// Handle of the loaded library; null until loadjd has loaded it.
extern void* hjd;

// The library's entry points; each null when the library does not export it (even decorated).
extern jdInit_fn jdInit;
extern jdFree_fn jdFree;
extern jdRead_fn jdRead;
extern jdWrite_fn jdWrite;
extern jdGetLibVersion_fn jdGetLibVersion;
extern jdErrorStr_fn jdErrorStr;

// Loads "libjdec10.so" by its bare name and looks up the six entry points. When the library
// cannot be loaded it writes "JPEG library not found" on the screen, waits for a key and ends
// the process with code 0.
void loadjd();
