// The probe window's size and picture, shared by the probe and the test that checks its
// screenshot.
#pragma once

#include <stdint.h>

constexpr int probe_width = 320;
constexpr int probe_height = 200;

// 0x00RRGGBB; every channel varies, so a swapped or dropped channel shows.
inline uint32_t probe_pixel(int x, int y) {
  return uint32_t((x * 3) & 0xFF) << 16 | uint32_t((y * 5) & 0xFF) << 8 | uint32_t((x ^ y) & 0xFF);
}
