// --save's pieces: the file names, the RGB rows of an image, the difference map, and a PNG file
// written and read back with libpng.
#include <errno.h>
#include <png.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reference.h"
#include "save.h"
#include "screen.h"

namespace {

namespace fs = std::filesystem;

TEST(Save, FileNames) {
  const struct {
    std::string dir, relative;
    int lib, libraries;
    bool difference;
    std::string path;
  } cases[] = {
      {"out", "photo.jpg", 0, 1, false, "out/photo.jpg.png"},
      {"out/", "photo.jpg", 0, 1, true, "out/photo.jpg.diff.png"},
      {"out", "sub/x.JPEG", 1, 2, false, "out/sub/x.JPEG.2.png"},
      {"/tmp/o", "a.jpe", 2, 3, true, "/tmp/o/a.jpe.3.diff.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(saved_path(c.dir, c.relative, c.lib, c.libraries, c.difference), c.path);
}

TEST(Save, DifferenceMapScalesTheLargestTo255) {
  uint8_t* image = image_create(3, 2, 0xFF102030, 0, 0);  // BGRA bytes 30 20 10 FF
  ASSERT_NE(image, nullptr);
  Reference ref;
  ref.ok = true;
  ref.width = 3;
  ref.height = 2;
  ref.channels = 4;
  for (int i = 0; i < 6; i++) ref.pixels.insert(ref.pixels.end(), {0x30, 0x20, 0x10, 0xFF});
  EXPECT_EQ(difference_map(image, ref), std::vector<uint8_t>(18, 0));
  EXPECT_EQ(image_rgb(image), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x10, 0x20, 0x30, 0x10, 0x20, 0x30,
                                                    0x10, 0x20, 0x30, 0x10, 0x20, 0x30, 0x10, 0x20, 0x30}));
  uint8_t* px = image + image_header_bytes;
  px[0] = 0x30 + 40;      // pixel 0 blue +40, the largest
  px[4 + 2] = 0x10 - 10;  // pixel 1 red -10
  px[20 + 1] = 0x20 + 1;  // pixel 5 green +1
  px[8 + 3] = 0;          // pixel 2 alpha: not shown
  std::vector<uint8_t> want(18, 0);
  want[2] = 255;
  want[3] = 64;   // 10 x 255 / 40 = 63.75
  want[16] = 6;   // 255 / 40 = 6.4
  EXPECT_EQ(difference_map(image, ref), want);
  Reference other = ref;
  other.width = 2;
  EXPECT_TRUE(difference_map(image, other).empty());
  EXPECT_TRUE(difference_map(nullptr, ref).empty());
  image_free(image);
}

struct TempFolder {
  TempFolder() {
    char pattern[] = "/tmp/jpgtest_save_XXXXXX";
    if (mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string path;
};

TEST(Save, PngReadsBackWithLibpngOverAnOldFile) {
  TempFolder t;
  ASSERT_FALSE(t.path.empty());
  const int width = 37, height = 5;
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  for (size_t i = 0; i < rgb.size(); i++) rgb[i] = uint8_t(i * 7);
  const std::string path = t.path + "/new/deeper/x.png";
  fs::create_directories(t.path + "/new/deeper");
  std::ofstream(path) << "an older, longer file that is replaced whole";
  std::string reason;
  ASSERT_TRUE(save_png(path, width, height, rgb, &reason)) << reason;
  png_image png = {};
  png.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&png, path.c_str()));
  png.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> back(PNG_IMAGE_SIZE(png));
  ASSERT_TRUE(png_image_finish_read(&png, nullptr, back.data(), 0, nullptr));
  EXPECT_EQ(int(png.width), width);
  EXPECT_EQ(int(png.height), height);
  EXPECT_EQ(back, rgb);

  // Folders made on the way; the system's reason when one cannot be.
  ASSERT_TRUE(save_png(t.path + "/a/b/c/y.png", width, height, rgb, &reason)) << reason;
  EXPECT_TRUE(fs::exists(t.path + "/a/b/c/y.png"));
  EXPECT_FALSE(save_png(path + "/z.png", width, height, rgb, &reason));
  EXPECT_EQ(reason, strerror(ENOTDIR));
  EXPECT_FALSE(save_png(t.path + "/w.png", width, height, std::vector<uint8_t>(3), &reason));
}

}  // namespace
