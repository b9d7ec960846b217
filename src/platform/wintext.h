// Text at the Windows API's edge: the program's strings are UTF-8, the W API's UTF-16.
// Windows only (wintext_win32.cpp, in the target platform_text).
#pragma once

#include <string>

// UTF-16 of a UTF-8 string; invalid bytes become U+FFFD.
std::wstring wide_from_utf8(const std::string& text);

// UTF-8 of a UTF-16 string (length -1: up to its terminating zero); unpaired surrogates become
// U+FFFD.
std::string utf8_from_wide(const wchar_t* text, int length = -1);

// The absolute form of a path (GetFullPathNameW: against the current directory, '/' as '\\', "."
// and ".." resolved); false, with GetLastError set, when there is none.
bool full_path_wide(const std::wstring& path, std::wstring* full);

// The UTF-16 form of a UTF-8 path for the W API's file calls: as given while it is short; beyond
// their MAX_PATH limit the absolute "\\?\" form (relative parts and '/' resolved first), which
// they take at any length.
std::wstring file_path_wide(const std::string& path);

// The system's sentence for an error code (GetLastError), in UTF-8 without the trailing line
// break; "system error N" when the system has no text for it.
std::string system_message(unsigned long code);
