#include "threads/pages.h"

// Windows offers no cheap residency check without psapi's working-set query: the output is
// taken as touched, so the thread choice leaves the first faults out.
bool pages_look_fresh(const void*, size_t) { return false; }
