// The engine's one-time start-up: what the first read would otherwise pay (libjpeg-turbo's SIMD
// detection, its code's first page faults and symbol binding) is paid when the library loads, or
// on Windows partly at the first jdInit (startup_<platform>.cpp). No thread starts, nothing waits.
#ifndef JDEC_STARTUP_H
#define JDEC_STARTUP_H

// Decodes a 16 x 16 4:2:0 picture to RGBA on the calling thread: libjpeg-turbo detects the CPU's
// SIMD (once for the process: a plain global in the library's static build) and runs a read's
// common code paths. Harmless to repeat; a failure (no memory) only leaves that for a read.
void startup_warm_engine();

// Called by jdInit: on Windows the first one warms the engine (DllMain may not allocate);
// nothing on Linux, where the library's constructor has done it.
void startup_on_init();

#endif
