#include "terminal.h"

#include <unistd.h>

bool stderr_is_terminal() { return isatty(2) == 1; }
