#include "x11/keymap.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

struct ExtendedKey {
  unsigned long keysym;
  int scan_code;
};

// The keypad's navigation keysyms (Num Lock off) give the same codes as the dedicated keys.
const ExtendedKey extended_keys[] = {
    {XK_Up, 0x48},        {XK_KP_Up, 0x48},       {XK_Down, 0x50},      {XK_KP_Down, 0x50},
    {XK_Left, 0x4B},      {XK_KP_Left, 0x4B},     {XK_Right, 0x4D},     {XK_KP_Right, 0x4D},
    {XK_Home, 0x47},      {XK_KP_Home, 0x47},     {XK_End, 0x4F},       {XK_KP_End, 0x4F},
    {XK_Prior, 0x49},     {XK_KP_Prior, 0x49},    {XK_Next, 0x51},      {XK_KP_Next, 0x51},
    {XK_Insert, 0x52},    {XK_KP_Insert, 0x52},   {XK_Delete, 0x53},    {XK_KP_Delete, 0x53},
    {XK_F1, 0x3B},        {XK_F2, 0x3C},          {XK_F3, 0x3D},        {XK_F4, 0x3E},
    {XK_F5, 0x3F},        {XK_F6, 0x40},          {XK_F7, 0x41},        {XK_F8, 0x42},
    {XK_F9, 0x43},        {XK_F10, 0x44},         {XK_F11, 0x85},       {XK_F12, 0x86},
};

}  // namespace

int x11_key_code(unsigned long keysym, const char* bytes, int n) {
  if (IsModifierKey(keysym) || keysym == XK_Num_Lock || keysym == XK_Scroll_Lock) return -1;
  // Before the bytes: XLookupString gives Delete the byte 127.
  for (const ExtendedKey& key : extended_keys)
    if (key.keysym == keysym) return 0xFF | (key.scan_code << 8);
  if (n >= 1) return static_cast<unsigned char>(bytes[0]);
  return -1;
}
