// Key codes from X key events, kept apart from the window code so they can be tested alone.
#pragma once

// The facility's code for a key press with `keysym` whose XLookupString gave `bytes` (n of them):
// 0xFF | (PC set-1 scan code << 8) for an extended key, else the first byte; -1 for a key that
// queues nothing (modifiers, Num Lock, Scroll Lock, keys giving no byte).
int x11_key_code(unsigned long keysym, const char* bytes, int n);
