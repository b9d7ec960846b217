// The test build of the shared library for the host programs: the library itself, plus one
// export a host finds with dlsym to force a whole-image read onto a number of threads (as
// jdec_testing_set_bands does), so that a test does not depend on how busy the machine is.
#include "api/jdec_testing.h"

extern "C" __attribute__((visibility("default"))) void jdec_hook_force_threads(int threads) {
  jdec_testing_set_bands(threads, 0);
}
