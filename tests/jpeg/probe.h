// What jpeg_probe prints and how the tests read it back.
#pragma once

#include <stddef.h>
#include <stdint.h>

// FNV-1a over a byte range: the probe's digest of img's pixels.
inline uint64_t pixel_digest(const uint8_t* bytes, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}
