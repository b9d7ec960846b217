// Key codes from Win32 virtual keys, kept apart from the window code so they can be tested alone.
#pragma once

// The facility's code for the extended key with virtual-key code `vk`: 0xFF | (PC set-1 scan code
// << 8), the same values the X11 backend gives (F11 0x85FF, F12 0x86FF); -1 for any other key,
// whose character, if it has one, comes from WM_CHAR instead.
int win32_key_code(unsigned vk);
