// dibpad, the RGBA to BGRA conversion on its own (every implementation this CPU runs), and
// rgbatobgra over img.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "helpers.h"
#include "jpgload.h"
#include "pixels.h"
#include "screen.h"

TEST(Dibpad, PadsRowsToFourBytes) {
  struct Case {
    int32_t width, channels, pad;
  } cases[] = {
      {1, 4, 0}, {2, 4, 0}, {3, 4, 0}, {1, 3, 1}, {2, 3, 2}, {3, 3, 3}, {4, 3, 0},
      {1, 1, 3}, {5, 1, 3}, {0, 4, 0}, {320, 4, 0}, {0x40000000, 4, 0},  // the product wraps to 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(dibpad(c.width, c.channels), c.pad) << "width " << c.width << ", channels " << c.channels;
}

namespace {
// Every implementation available here: the dispatched one and each path by name.
std::vector<std::pair<std::string, rgba_to_bgra_fn>> conversions() {
  std::vector<std::pair<std::string, rgba_to_bgra_fn>> list = {{"dispatched", rgba_to_bgra_opaque}};
  for (const char* name : {"scalar", "ssse3", "avx2"})
    if (rgba_to_bgra_fn fn = rgba_to_bgra_path(name)) list.emplace_back(name, fn);
  return list;
}
}  // namespace

TEST(RgbaToBgra, KnownPixels) {
  struct Case {
    uint8_t in[4], out[4];
  } cases[] = {
      {{255, 0, 0, 0}, {0, 0, 255, 255}},  // red becomes 0xFFFF0000
      {{0, 255, 0, 7}, {0, 255, 0, 255}},
      {{0, 0, 255, 255}, {255, 0, 0, 255}},
      {{1, 2, 3, 4}, {3, 2, 1, 255}},
  };
  for (const auto& [name, convert] : conversions()) {
    for (const Case& c : cases) {
      uint8_t pixel[4];
      memcpy(pixel, c.in, 4);
      convert(pixel, 1);
      EXPECT_EQ(0, memcmp(pixel, c.out, 4)) << name << ": " << int(c.in[0]) << "," << int(c.in[1]) << ","
                                            << int(c.in[2]) << "," << int(c.in[3]);
    }
  }
  EXPECT_NE(rgba_to_bgra_path("scalar"), nullptr);
  EXPECT_EQ(rgba_to_bgra_path("no such path"), nullptr);
}

// Counts around every vector width, at every misalignment; the bytes around the pixels must stay.
TEST(RgbaToBgra, ConvertsExactlyCountPixelsAtAnyOffset) {
  const size_t counts[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 1000};
  const size_t guard = 64;
  std::mt19937 random(12345);
  for (const auto& [name, convert] : conversions()) {
    for (size_t count : counts) {
      for (size_t offset = 0; offset < 4; ++offset) {
        std::vector<uint8_t> buffer(guard + offset + count * 4 + guard);
        for (uint8_t& b : buffer) b = static_cast<uint8_t>(random());
        std::vector<uint8_t> expected = buffer;
        uint8_t* first = expected.data() + guard + offset;
        for (size_t i = 0; i < count; ++i) {
          uint8_t* p = first + 4 * i;
          std::swap(p[0], p[2]);
          p[3] = 255;
        }
        convert(buffer.data() + guard + offset, count);
        EXPECT_EQ(buffer, expected) << name << ", count " << count << ", offset " << offset;
      }
    }
  }
}

class Rgbatobgra : public ::testing::Test {
 protected:
  void SetUp() override {
    open_screen_once();
    reset_img();
    props = JD_PROPERTIES{};
  }
  void TearDown() override { reset_img(); }
};

// Converts JPGWidth x JPGHeight pixels (the product, signs and all), clipped to the image;
// img's header stays.
TEST_F(Rgbatobgra, ConvertsPropsPixelsWithinImg) {
  struct Case {
    int32_t width, height;
    int converted;  // of img's 6 pixels
  } cases[] = {{3, 2, 6}, {2, 2, 4}, {1, 1, 1}, {0, 5, 0}, {-3, 2, 0}, {-3, -2, 6}, {300, 200, 6}, {65536, 65536, 6}};
  for (const Case& c : cases) {
    reset_img();
    img = image_create(3, 2, 0x44332211, 0, 0);
    ASSERT_NE(img, nullptr);
    uint8_t header[4];
    memcpy(header, img, 4);
    props.JPGWidth = c.width;
    props.JPGHeight = c.height;
    rgbatobgra();
    EXPECT_EQ(0, memcmp(header, img, 4)) << c.width << "x" << c.height;
    for (int i = 0; i < 6; ++i) {
      uint32_t pixel;
      memcpy(&pixel, img + image_header_bytes + 4 * i, 4);
      EXPECT_EQ(pixel, i < c.converted ? 0xFF112233u : 0x44332211u) << c.width << "x" << c.height << ", pixel " << i;
    }
  }
}

TEST_F(Rgbatobgra, NoImageNoWrite) {
  props.JPGWidth = 320;
  props.JPGHeight = 200;
  rgbatobgra();  // must not touch memory through the null img
  EXPECT_EQ(img, nullptr);
}
