// jpgloadm with the real libjdec10.so (found beside the test through its RUNPATH), and with
// in-process stand-ins put into the entry-point variables where a case needs a library to
// misbehave.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "helpers.h"
#include "jpgload.h"
#include "mkjpeg.h"
#include "screen.h"

namespace {

std::vector<uint32_t> image_pixels() {
  std::vector<uint32_t> pixels(static_cast<size_t>(image_width(img)) * image_height(img));
  if (!pixels.empty()) memcpy(pixels.data(), img + image_header_bytes, pixels.size() * 4);
  return pixels;
}

int32_t decode(std::vector<uint8_t> jpeg) {
  unsigned char* mem = jpeg.data();
  const int32_t size = static_cast<int32_t>(jpeg.size());
  return jpgloadm(mem, size);
}

// The entry points as loadjd bound them from the real library; null when it could not be found.
struct Bound {
  jdInit_fn init = nullptr;
  jdFree_fn free = nullptr;
  jdRead_fn read = nullptr;
};

Bound& real_library() {
  static Bound bound = [] {
    Bound b;
    open_screen_once();
    // loadjd would wait for a key when the library is missing; find out first.
    if (void* probe = dlopen("libjdec10.so", RTLD_NOW)) {
      dlclose(probe);
      loadjd();
      b = {jdInit, jdFree, jdRead};
    }
    return b;
  }();
  return bound;
}

class Jpgloadm : public ::testing::Test {
 protected:
  void SetUp() override {
    const Bound& b = real_library();
    ASSERT_NE(b.init, nullptr) << "libjdec10.so is not beside the test: build the target jdec10";
    jdInit = b.init;
    jdFree = b.free;
    jdRead = b.read;
    reset_img();
  }
  void TearDown() override { reset_img(); }
};

// Pixels as libjpeg decodes them, every one opaque, for pictures of several colour models.
TEST_F(Jpgloadm, DecodesLikeLibjpeg) {
  mkjpeg::EncodeOptions gray;
  gray.color = mkjpeg::FileColor::Gray;
  mkjpeg::EncodeOptions rgb;
  rgb.color = mkjpeg::FileColor::RGB;
  const struct {
    const char* name;
    std::vector<uint8_t> jpeg;
  } cases[] = {
      {"test card 320x200, YCbCr 4:2:0", mkjpeg::fixture("card-320x200")},
      {"gradient 320x200, RGB file", mkjpeg::encode_jpeg(mkjpeg::gradient(320, 200), rgb)},
      {"grey 96x64 (not YCbCr; JPGColor still set to 3)", mkjpeg::encode_jpeg(mkjpeg::to_gray(mkjpeg::test_card(96, 64)), gray)},
      {"odd size 17x9", mkjpeg::fixture("odd-17x9")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_img();
    const Reference ref = reference_bgra(c.jpeg);
    ASSERT_EQ(decode(c.jpeg), 0);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(image_width(img), ref.width);
    EXPECT_EQ(image_height(img), ref.height);
    EXPECT_EQ(0, memcmp(img + image_header_bytes, ref.pixels.data(), ref.pixels.size())) << "pixels differ from libjpeg's";
    for (uint32_t pixel : image_pixels()) ASSERT_EQ(pixel >> 24, 0xFFu);
  }
}

TEST_F(Jpgloadm, PureRedIsExactlyOpaqueRed) {
  ASSERT_EQ(decode(mkjpeg::fixture("red-320x200-rgb")), 0);
  EXPECT_EQ(image_width(img), 320);
  EXPECT_EQ(image_height(img), 200);
  const std::vector<uint32_t> pixels = image_pixels();
  ASSERT_EQ(pixels.size(), 320u * 200u);
  for (uint32_t pixel : pixels) ASSERT_EQ(pixel, 0xFFFF0000u);
}

// No picture size: non-zero, and no image is made.
TEST_F(Jpgloadm, NoPictureGivesNonZeroAndNoImage) {
  const struct {
    const char* name;
    std::vector<uint8_t> jpeg;
  } cases[] = {
      {"zero-length buffer", {}},
      {"not a JPEG file", mkjpeg::fixture("not-jpeg")},
      {"ends before the first scan", mkjpeg::fixture("truncated-header")},
  };
  for (const auto& c : cases) {
    reset_img();
    EXPECT_NE(decode(c.jpeg), 0) << c.name;
    EXPECT_EQ(img, nullptr) << c.name;
  }
}

// Wider than an image header holds (8191): nothing to decode into.
TEST_F(Jpgloadm, PictureTooWideForAnImage) {
  mkjpeg::EncodeOptions opt;
  opt.quality = 10;
  EXPECT_NE(decode(mkjpeg::encode_jpeg(mkjpeg::solid(8192, 8, 0, 0, 255), opt)), 0);
  EXPECT_EQ(img, nullptr);
}

TEST_F(Jpgloadm, SecondSameSizePictureReusesImg) {
  ASSERT_EQ(decode(mkjpeg::fixture("red-320x200")), 0);
  uint8_t* first = img;
  const std::vector<uint8_t> card = mkjpeg::fixture("card-320x200");
  ASSERT_EQ(decode(card), 0);
  EXPECT_EQ(img, first);
  const Reference ref = reference_bgra(card);
  EXPECT_EQ(0, memcmp(img + image_header_bytes, ref.pixels.data(), ref.pixels.size()));
}

// img is never resized: a picture with more pixels is refused and the image stays as it was.
TEST_F(Jpgloadm, BiggerSecondPictureIsRefused) {
  ASSERT_EQ(decode(mkjpeg::fixture("card-320x200")), 0);
  uint8_t* first = img;
  const std::vector<uint32_t> before = image_pixels();
  EXPECT_NE(decode(mkjpeg::fixture("card-640x480")), 0);
  EXPECT_EQ(img, first);
  EXPECT_EQ(image_width(img), 320);
  EXPECT_EQ(image_height(img), 200);
  EXPECT_EQ(image_pixels(), before);
}

// Stand-ins for the library, recording what jpgloadm hands them.
namespace fake {
int init_calls, free_calls, params_calls, whole_calls;
int32_t params_status, whole_status, width, height;
JD_PROPERTIES at_whole_read;
bool drop_read_after_params;  // jdRead vanishes after the parameter read

int32_t JDAPI init(JD_PROPERTIES* p) {
  ++init_calls;
  *p = JD_PROPERTIES{};
  p->Size = sizeof *p;
  return 0;
}
int32_t JDAPI release(JD_PROPERTIES*) {
  ++free_calls;
  return 0;
}
int32_t JDAPI read(JD_PROPERTIES* p, int32_t operation) {
  if (operation == JD_BUFF_READPARAMS) {
    ++params_calls;
    p->JPGWidth = width;
    p->JPGHeight = height;
    if (drop_read_after_params) jdRead = nullptr;
    return params_status;
  }
  ++whole_calls;
  at_whole_read = *p;
  for (int i = 0; i < width * height; ++i) {  // RGBA 1, 2, 3, 4
    const uint8_t rgba[4] = {1, 2, 3, 4};
    memcpy(p->DIBBytes + 4 * i, rgba, 4);
  }
  return whole_status;
}
}  // namespace fake

class JpgloadmFake : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    open_screen_once();
    fake::init_calls = fake::free_calls = fake::params_calls = fake::whole_calls = 0;
    fake::params_status = fake::whole_status = 0;
    fake::width = 5;
    fake::height = 3;
    fake::drop_read_after_params = false;
    jdInit = fake::init;
    jdFree = fake::release;
    jdRead = fake::read;
    reset_img();
  }
  void TearDown() override {
    reset_img();
    jdInit = nullptr;
    jdFree = nullptr;
    jdRead = nullptr;
  }
  unsigned char data[8] = {0xFF, 0xD8};
  unsigned char* mem = data;
  int32_t size = sizeof data;
};

// The record as the whole-image read gets it; its status comes back as it is, and the
// conversion runs whatever that status was.
TEST_F(JpgloadmFake, WholeReadGetsTheRecordAndItsStatusIsReturned) {
  for (int32_t whole_status : {0, 2, -7}) {
    SCOPED_TRACE(whole_status);
    reset_img();
    fake::whole_status = whole_status;
    EXPECT_EQ(jpgloadm(mem, size), whole_status);
    ASSERT_NE(img, nullptr);
    const JD_PROPERTIES& p = fake::at_whole_read;
    EXPECT_EQ(p.JPGBytes, data);
    EXPECT_EQ(p.JPGSizeBytes, 8);
    EXPECT_EQ(p.JPGColor, JD_YCBCR);
    EXPECT_EQ(p.DIBColor, JD_RGBA);
    EXPECT_EQ(p.DIBWidth, 5);
    EXPECT_EQ(p.DIBHeight, 3);
    EXPECT_EQ(p.DIBChannels, 4);
    EXPECT_EQ(p.DIBBytes, img + image_header_bytes);
    EXPECT_EQ(p.DIBPadBytes, 0);
    EXPECT_EQ(image_width(img), 5);
    EXPECT_EQ(image_height(img), 3);
    for (uint32_t pixel : image_pixels()) EXPECT_EQ(pixel, 0xFF010203u);
  }
  EXPECT_EQ(fake::init_calls, 3);
  EXPECT_EQ(fake::free_calls, 3);
}

// No image for the picture's size: no whole-image read, jdFree still called, status non-zero.
TEST_F(JpgloadmFake, NoImageMeansNoWholeRead) {
  const struct {
    int32_t params_status, width, height, expected;
  } cases[] = {
      {JD_ERR_NOT_JPEG, 0, 0, JD_ERR_NOT_JPEG}, {JD_OK, 0, 0, JD_ERR_BAD_DIB},
      {JD_OK, 5, -3, JD_ERR_BAD_DIB},           {JD_OK, 8192, 1, JD_ERR_BAD_DIB},
      {JD_OK, 1, 65536, JD_ERR_BAD_DIB},        {JD_ERR_TRUNCATED, 9000, 9000, JD_ERR_TRUNCATED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    fake::params_status = c.params_status;
    fake::width = c.width;
    fake::height = c.height;
    fake::whole_calls = fake::free_calls = 0;
    EXPECT_EQ(jpgloadm(mem, size), c.expected);
    EXPECT_EQ(img, nullptr);
    EXPECT_EQ(fake::whole_calls, 0);
    EXPECT_EQ(fake::free_calls, 1);
  }
}

// A missing entry point stops the program at the call, naming its line.
TEST_F(JpgloadmFake, NullEntryPointStopsWithError7) {
  const struct {
    const char* call;  // the source text of the call, to find its line
    void (*drop)();    // takes the entry point away
  } cases[] = {
      {"REQUIRE_ENTRY(jdInit)(&props)", [] { jdInit = nullptr; }},
      {"REQUIRE_ENTRY(jdRead)(&props, JD_BUFF_READPARAMS)", [] { jdRead = nullptr; }},
      {"REQUIRE_ENTRY(jdRead)(&props, JD_BUFF_READWHOLEIMAGE)",
       [] { fake::drop_read_after_params = true; }},
      {"REQUIRE_ENTRY(jdFree)(&props)", [] { jdFree = nullptr; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    const int line = jpgload_line(c.call);
    ASSERT_GT(line, 0) << "call not found in jpgload.cpp";
    c.drop();
    // Match the report literally.
    std::string pattern;
    for (char ch : null_entry_report(line)) {
      if (strchr("()\\.[]{}*+?^$|", ch)) pattern += '\\';
      pattern += ch;
    }
    EXPECT_EXIT(jpgloadm(mem, size), ::testing::ExitedWithCode(7), "^" + pattern + "$");
    SetUp();
  }
}

}  // namespace
