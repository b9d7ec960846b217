// Windows: DllMain (dllmain.cpp) has made the SIMD choice; the first jdInit warms the rest of the
// engine, outside the loader lock.
#include "api/startup.h"

#include <atomic>

namespace {

std::atomic<bool> warmed{false};

}  // namespace

// One caller warms; another that meets it running goes on without waiting (the warm-up only
// saves a read time).
void startup_on_init() {
  if (!warmed.exchange(true)) startup_warm_engine();
}
