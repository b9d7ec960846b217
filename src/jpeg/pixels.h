// Pixel conversions, free of any state.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Turns count 4-byte pixels stored red, green, blue, any into blue, green, red, 255, in place.
// No alignment needed; one pass, no allocation (SIMD where the CPU has it).
void rgba_to_bgra_opaque(uint8_t* pixels, size_t count);

using rgba_to_bgra_fn = void (*)(uint8_t* pixels, size_t count);

// One implementation of rgba_to_bgra_opaque by name ("scalar", "ssse3", "avx2"), for tests and
// benchmarks; null when this build or this CPU lacks it.
rgba_to_bgra_fn rgba_to_bgra_path(const char* name);
