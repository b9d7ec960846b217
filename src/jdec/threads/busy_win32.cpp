#include "threads/busy.h"

// Windows keeps no cheap count of ready threads: the machine is taken as idle.
double busy_share() { return 0; }
