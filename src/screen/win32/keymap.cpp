#include "keymap.h"

#include <windows.h>

int win32_key_code(unsigned vk) {
  auto extended = [](int scan) { return 0xFF | (scan << 8); };
  if (vk >= VK_F1 && vk <= VK_F10) return extended(0x3B + int(vk - VK_F1));
  switch (vk) {
    case VK_F11: return extended(0x85);
    case VK_F12: return extended(0x86);
    case VK_UP: return extended(0x48);
    case VK_DOWN: return extended(0x50);
    case VK_LEFT: return extended(0x4B);
    case VK_RIGHT: return extended(0x4D);
    case VK_HOME: return extended(0x47);
    case VK_END: return extended(0x4F);
    case VK_PRIOR: return extended(0x49);
    case VK_NEXT: return extended(0x51);
    case VK_INSERT: return extended(0x52);
    case VK_DELETE: return extended(0x53);
    default: return -1;
  }
}
