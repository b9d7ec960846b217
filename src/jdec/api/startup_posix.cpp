// Linux: the library's constructor warms the engine while the library loads. The dynamic loader
// runs it on the loading thread, before dlopen (or the program's start) returns.
#include "api/startup.h"

namespace {

__attribute__((constructor)) void at_load() { startup_warm_engine(); }

}  // namespace

void startup_on_init() {}
