// The --check comparison: a decoded image against libjpeg-turbo's decode of the same file.
#pragma once

#include <stdint.h>

#include <vector>

struct Reference;

// reference_only: libjpeg-turbo decoded the file and the library failed (a negative status).
enum class CheckOutcome { identical, differs, differs_size, reference_failed, reference_only };

struct CheckResult {
  CheckOutcome outcome = CheckOutcome::reference_failed;
  int64_t differing = 0;  // pixels with any byte different (differs only)
  int largest = 0;        // the largest difference of one byte, 1 .. 255 (differs only)
};

// Compares every pixel of `image` (screen image layout; null for none) with `ref` (as
// reference_decode_bgra gives it): reference_failed when ref is not ok, differs_size when the
// sizes differ, else identical or differs.
CheckResult compare_image(const uint8_t* image, const Reference& ref);

// The same for width x height pixels of 4 bytes (blue, green, red, alpha) in rows without a gap,
// held anywhere (null for none).
CheckResult compare_pixels(const uint8_t* pixels, int width, int height, const Reference& ref);

// libjpeg-turbo's decode of `jpg`, compared with `image`.
CheckResult check_image(const uint8_t* image, const std::vector<uint8_t>& jpg);
