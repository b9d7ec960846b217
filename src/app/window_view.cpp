#include "window_view.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "screen.h"

namespace {
constexpr uint32_t kBlack = 0xFF000000u;

void fill_black(uint8_t* view) {
  uint32_t* pixels = reinterpret_cast<uint32_t*>(view + image_header_bytes);
  std::fill(pixels, pixels + size_t(image_width(view)) * size_t(image_height(view)), kBlack);
}

// The first source index of output index i of n, over a source of `size`.
int64_t edge(int64_t i, int64_t n, int64_t size) { return i * size / n; }
}  // namespace

void fit_size(int32_t width, int32_t height, int box_w, int box_h, int* fit_w, int* fit_h) {
  if (width <= box_w && height <= box_h) {
    *fit_w = width;
    *fit_h = height;
    return;
  }
  // The smaller of the two scales, width / height compared by cross products.
  if (int64_t(width) * box_h >= int64_t(height) * box_w) {
    *fit_w = box_w;
    *fit_h = int(std::max<int64_t>(1, int64_t(height) * box_w / width));
  } else {
    *fit_h = box_h;
    *fit_w = int(std::max<int64_t>(1, int64_t(width) * box_h / height));
  }
}

void view_unscaled(const Frame& frame, int32_t x, int32_t y, uint8_t* view) {
  fill_black(view);
  if (frame.data == nullptr || x >= frame.width || y >= frame.height) return;
  const int view_w = image_width(view), view_h = image_height(view);
  const int w = std::min<int32_t>(view_w, frame.width - x), h = std::min<int32_t>(view_h, frame.height - y);
  for (int row = 0; row < h; row++)
    memcpy(view + image_header_bytes + size_t(row) * view_w * 4,
           frame.data + (size_t(y + row) * size_t(frame.width) + size_t(x)) * 4, size_t(w) * 4);
}

void view_fit(const Frame& frame, uint8_t* view) {
  fill_black(view);
  if (frame.data == nullptr || frame.width < 1 || frame.height < 1) return;
  const int view_w = image_width(view);
  int out_w, out_h;
  fit_size(frame.width, frame.height, view_w, image_height(view), &out_w, &out_h);
  // Each source column and row falls in exactly one shown column and row: box averages.
  std::vector<int> column_of(size_t(frame.width));
  for (int c = 0; c < out_w; c++)
    for (int64_t x = edge(c, out_w, frame.width); x < edge(c + 1, out_w, frame.width); x++) column_of[size_t(x)] = c;
  std::vector<uint64_t> sums(size_t(out_w) * 3);
  for (int r = 0; r < out_h; r++) {
    std::fill(sums.begin(), sums.end(), 0);
    const int64_t y0 = edge(r, out_h, frame.height), y1 = edge(r + 1, out_h, frame.height);
    for (int64_t y = y0; y < y1; y++) {
      const uint8_t* p = frame.data + size_t(y) * size_t(frame.width) * 4;
      for (int32_t x = 0; x < frame.width; x++, p += 4) {
        uint64_t* s = &sums[size_t(column_of[size_t(x)]) * 3];
        s[0] += p[0];
        s[1] += p[1];
        s[2] += p[2];
      }
    }
    uint8_t* out = view + image_header_bytes + size_t(r) * size_t(view_w) * 4;
    for (int c = 0; c < out_w; c++, out += 4) {
      const uint64_t count = uint64_t(edge(c + 1, out_w, frame.width) - edge(c, out_w, frame.width)) * uint64_t(y1 - y0);
      for (int k = 0; k < 3; k++) out[k] = uint8_t((sums[size_t(c) * 3 + k] + count / 2) / count);
      out[3] = 255;
    }
  }
}
