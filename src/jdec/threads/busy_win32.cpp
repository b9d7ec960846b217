#include "threads/busy.h"

// Windows keeps no cheap count of ready threads: the machine is taken as idle.
bool busy_threads(int*, int*) { return false; }
