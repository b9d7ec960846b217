#include "check.h"

#include <stdlib.h>

#include "reference.h"
#include "screen.h"

namespace {
// Compares `count` 4-byte pixels at got and want.
CheckResult compare_pixels(const uint8_t* got, const uint8_t* want, size_t count) {
  CheckResult result;
  for (size_t i = 0; i < count; i++, got += 4, want += 4) {
    int largest = 0;
    for (int c = 0; c < 4; c++) {
      const int difference = abs(got[c] - want[c]);
      if (difference > largest) largest = difference;
    }
    if (largest == 0) continue;
    result.differing++;
    if (largest > result.largest) result.largest = largest;
  }
  result.outcome = result.differing == 0 ? CheckOutcome::identical : CheckOutcome::differs;
  return result;
}

int severity(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::reference_failed: return 0;
    case CheckOutcome::identical: return 1;
    case CheckOutcome::differs: return 2;
    case CheckOutcome::differs_size: return 3;
    case CheckOutcome::reference_only: return 4;
  }
  return 0;
}
}  // namespace

CheckResult compare_image(const uint8_t* image, const Reference& ref) { return compare_frame(image_frame(image), ref); }

CheckResult compare_frame(const Frame& frame, const Reference& ref) {
  CheckResult result;
  if (!ref.ok || ref.channels != 4) return result;
  result.outcome = CheckOutcome::differs_size;
  if (frame.data == nullptr || frame.width != ref.width || frame.height != ref.height) return result;
  return compare_pixels(frame.data, ref.pixels.data(), static_cast<size_t>(ref.width) * static_cast<size_t>(ref.height));
}

CheckResult compare_images(const uint8_t* image, const uint8_t* other) {
  return compare_frames(image_frame(image), image_frame(other));
}

CheckResult compare_frames(const Frame& frame, const Frame& other) {
  CheckResult result;
  result.outcome = CheckOutcome::differs_size;
  if (frame.data == nullptr || other.data == nullptr || frame.width != other.width || frame.height != other.height)
    return result;
  return compare_pixels(frame.data, other.data, static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height));
}

bool worse_check(const CheckResult& a, const CheckResult& b) {
  if (severity(a.outcome) != severity(b.outcome)) return severity(a.outcome) > severity(b.outcome);
  if (a.largest != b.largest) return a.largest > b.largest;
  return a.differing > b.differing;
}

bool check_passes(const CheckResult& check, int tolerance) {
  return check.outcome == CheckOutcome::identical ||
         (check.outcome == CheckOutcome::differs && check.largest <= tolerance);
}

CheckResult check_image(const uint8_t* image, const std::vector<uint8_t>& jpg) {
  return compare_image(image, reference_decode_bgra(jpg));
}
