// Whether the tool's standard error is a terminal (a console on Windows); one implementation
// file per platform (terminal_posix.cpp, terminal_win32.cpp).
#pragma once

bool stderr_is_terminal();
