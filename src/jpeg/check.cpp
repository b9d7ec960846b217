#include "check.h"

#include <stdlib.h>

#include "reference.h"
#include "screen.h"

CheckResult compare_image(const uint8_t* image, const Reference& ref) {
  if (image != nullptr && image_pixel_bytes(image) != 4) image = nullptr;
  return compare_pixels(image != nullptr ? image + image_header_bytes : nullptr, image_width(image),
                        image_height(image), ref);
}

CheckResult compare_pixels(const uint8_t* pixels, int width, int height, const Reference& ref) {
  CheckResult result;
  if (!ref.ok || ref.channels != 4) return result;
  result.outcome = CheckOutcome::differs_size;
  if (pixels == nullptr || width != ref.width || height != ref.height) return result;
  const uint8_t* got = pixels;
  const uint8_t* want = ref.pixels.data();
  const size_t count = static_cast<size_t>(ref.width) * static_cast<size_t>(ref.height);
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

CheckResult check_image(const uint8_t* image, const std::vector<uint8_t>& jpg) {
  return compare_image(image, reference_decode_bgra(jpg));
}
