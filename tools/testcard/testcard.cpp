// testcard: writes a 640 x 480 test card as a baseline JPEG, for ./run.sh.
//   testcard OUT.jpg [QUALITY]
// Colour bars, grey and colour ramps, a grid and lettering drawn with the screen font; the top
// 64 pixel rows are black, so the report written over them reads cleanly even after the JPEG
// encoder has blurred the edge below.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <exception>
#include <string>
#include <vector>

#include "font.h"
#include "mkjpeg.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

struct Rgb {
  uint8_t r, g, b;
};

void put(mkjpeg::Picture& pic, int x, int y, Rgb c) {
  if (x < 0 || y < 0 || x >= pic.width || y >= pic.height) return;
  uint8_t* p = &pic.pixels[(static_cast<size_t>(y) * pic.width + x) * 3];
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
}

void fill(mkjpeg::Picture& pic, int x0, int y0, int w, int h, Rgb c) {
  for (int y = y0; y < y0 + h; y++)
    for (int x = x0; x < x0 + w; x++) put(pic, x, y, c);
}

// Text in the 8x16 font, each font pixel drawn as a scale x scale block.
void text(mkjpeg::Picture& pic, int x0, int y0, int scale, const std::string& s, Rgb c) {
  for (size_t i = 0; i < s.size(); i++) {
    const unsigned char* glyph = font8x16[static_cast<unsigned char>(s[i])];
    for (int row = 0; row < 16; row++)
      for (int col = 0; col < 8; col++)
        if (glyph[row] & (0x80 >> col))
          fill(pic, x0 + (static_cast<int>(i) * 8 + col) * scale, y0 + row * scale, scale, scale, c);
  }
}

mkjpeg::Picture card() {
  mkjpeg::Picture pic;
  pic.width = kWidth;
  pic.height = kHeight;
  pic.channels = 3;
  pic.pixels.assign(static_cast<size_t>(kWidth) * kHeight * 3, 0);

  fill(pic, 0, 0, kWidth, kHeight, {40, 40, 48});
  for (int x = 0; x < kWidth; x += 40) fill(pic, x, 0, 1, kHeight, {150, 150, 150});
  for (int y = 0; y < kHeight; y += 40) fill(pic, 0, y, kWidth, 1, {150, 150, 150});
  fill(pic, 0, 0, kWidth, 2, {255, 255, 255});
  fill(pic, 0, kHeight - 2, kWidth, 2, {255, 255, 255});
  fill(pic, 0, 0, 2, kHeight, {255, 255, 255});
  fill(pic, kWidth - 2, 0, 2, kHeight, {255, 255, 255});
  // Black behind the three report rows (pixel rows 0 to 47) and a margin below them.
  fill(pic, 0, 0, kWidth, 64, {0, 0, 0});

  const Rgb bars[8] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                       {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
  for (int i = 0; i < 8; i++) fill(pic, 40 + i * 70, 80, 70, 160, bars[i]);

  // Ramps: grey, red, green, blue, each left (dark) to right (bright).
  for (int x = 0; x < 560; x++) {
    uint8_t v = static_cast<uint8_t>(x * 255 / 559);
    fill(pic, 40 + x, 250, 1, 30, {v, v, v});
    fill(pic, 40 + x, 280, 1, 20, {v, 0, 0});
    fill(pic, 40 + x, 300, 1, 20, {0, v, 0});
    fill(pic, 40 + x, 320, 1, 20, {0, 0, v});
  }

  // Fine detail: alternating one-pixel stripes, then two-pixel ones.
  for (int x = 40; x < 320; x++) fill(pic, x, 350, 1, 20, (x & 1) ? Rgb{255, 255, 255} : Rgb{0, 0, 0});
  for (int x = 320; x < 600; x++)
    fill(pic, x, 350, 1, 20, (x & 2) ? Rgb{255, 255, 255} : Rgb{0, 0, 0});

  text(pic, 40, 384, 3, "JPGTEST CARD", {255, 255, 255});
  text(pic, 400, 400, 2, "640 x 480", {255, 220, 60});
  text(pic, 40, 440, 1, "Colour bars, ramps, stripes, 40-pixel grid", {200, 200, 200});
  return pic;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: testcard OUT.jpg [QUALITY]\n");
    return 2;
  }
  try {
    mkjpeg::EncodeOptions options;
    if (argc == 3) options.quality = atoi(argv[2]);
    std::vector<uint8_t> jpg = mkjpeg::encode_jpeg(card(), options);
    FILE* out = fopen(argv[1], "wb");
    if (out == nullptr || fwrite(jpg.data(), 1, jpg.size(), out) != jpg.size() || fclose(out) != 0) {
      fprintf(stderr, "testcard: cannot write %s\n", argv[1]);
      return 1;
    }
  } catch (const std::exception& e) {
    fprintf(stderr, "testcard: %s\n", e.what());
    return 1;
  }
  return 0;
}
