// Windows: DllMain runs under the loader lock, where a DLL must not start a thread, load a
// library or wait for another thread, and should not allocate through the C runtime: it does
// the SIMD detection alone (the CPU's features). The first jdInit warms the rest of the engine.
#include "api/startup.h"

#include <windows.h>

#include <atomic>

// libjpeg-turbo's own query (its jsimddct.h; internal, so reached only in the static build that
// Windows links), the first one a decode makes: it runs the detection, reading the CPU's features
// alone (the build has NO_GETENV) and allocating nothing.
extern "C" int jsimd_can_idct_islow(void);

namespace {

std::atomic<bool> warmed{false};

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) jsimd_can_idct_islow();
  return TRUE;
}

// One caller warms; another that meets it running goes on without waiting (the warm-up only
// saves a read time, the SIMD choice is already made).
void startup_on_init() {
  if (!warmed.exchange(true)) startup_warm_engine();
}
