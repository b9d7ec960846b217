#include "terminal.h"

#include <windows.h>

// A console is a character device that answers GetConsoleMode; files and pipes are asked nothing
// more than their type.
bool stderr_is_terminal() {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_CHAR) return false;
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}
