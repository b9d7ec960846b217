// Jdec10.dll's DllMain, in the DLL alone (jdec_static's users have their own). It runs under the
// loader lock, where a DLL must not start a thread, load a library or wait for another thread,
// and should not allocate through the C runtime: it does libjpeg-turbo's SIMD detection alone,
// which reads the CPU's features (the static build has NO_GETENV) and allocates nothing. The
// first jdInit warms the rest of the engine (startup_win32.cpp).
#include <windows.h>

// libjpeg-turbo's own query (its jsimddct.h; internal, so reached only in the static build the
// DLL links), the first one a decode makes: it runs the detection.
extern "C" int jsimd_can_idct_islow(void);

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) jsimd_can_idct_islow();
  return TRUE;
}
