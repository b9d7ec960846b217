// The --check comparison: a decoded image against libjpeg-turbo's decode of the same file.
#pragma once

#include <stdint.h>

#include <vector>

#include "frame.h"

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
// The same for pixels held anywhere.
CheckResult compare_frame(const Frame& frame, const Reference& ref);

// Compares two screen images (null for none) pixel by pixel: differs_size when either is null or
// their sizes differ, else identical or differs.
CheckResult compare_images(const uint8_t* image, const uint8_t* other);
// The same for pixels held anywhere.
CheckResult compare_frames(const Frame& frame, const Frame& other);

// Whether `a` is a worse outcome than `b`: reference_failed is never worse than anything, then
// identical < differs < differs_size < reference_only, and between two differs the larger largest difference,
// then the larger count.
bool worse_check(const CheckResult& a, const CheckResult& b);

// Whether the check passes: identical, or differs by at most `tolerance` in every channel.
bool check_passes(const CheckResult& check, int tolerance);

// libjpeg-turbo's decode of `jpg`, compared with `image`.
CheckResult check_image(const uint8_t* image, const std::vector<uint8_t>& jpg);
