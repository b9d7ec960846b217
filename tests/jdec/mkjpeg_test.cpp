// The fixtures are what their names say: otherwise the decode table would test less than it
// claims. Read back with libjpeg's header reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mkjpeg.h"
#include "reference.h"

namespace {

struct Header {
  bool ok = false;
  int width = 0, height = 0;
  J_COLOR_SPACE space = JCS_UNKNOWN;
  bool progressive = false, arithmetic = false;
  unsigned restart = 0;
  std::string factors;  // "2x2,1x1,1x1"
};

bool read_header(const std::vector<uint8_t>& jpg, Header* h) {
  return reference_header(jpg, [h](const jpeg_decompress_struct& cinfo) {
    h->width = static_cast<int>(cinfo.image_width);
    h->height = static_cast<int>(cinfo.image_height);
    h->space = cinfo.jpeg_color_space;
    h->progressive = cinfo.progressive_mode;
    h->arithmetic = cinfo.arith_code;
    h->restart = cinfo.restart_interval;
    char f[16];
    for (int i = 0; i < cinfo.num_components; i++) {
      std::snprintf(f, sizeof f, "%s%dx%d", i ? "," : "", cinfo.comp_info[i].h_samp_factor,
                    cinfo.comp_info[i].v_samp_factor);
      h->factors += f;
    }
  });
}

TEST(Mkjpeg, FixturesCarryTheirOptions) {
  const struct {
    const char* name;
    int width, height;
    J_COLOR_SPACE space;
    const char* factors;
    bool progressive, arithmetic;
    unsigned restart;
  } cases[] = {
      {"card-1920x1080", 1920, 1080, JCS_YCbCr, "2x2,1x1,1x1", false, false, 0},
      {"s444-96x64", 96, 64, JCS_YCbCr, "1x1,1x1,1x1", false, false, 0},
      {"s422-96x64", 96, 64, JCS_YCbCr, "2x1,1x1,1x1", false, false, 0},
      {"s440-96x64", 96, 64, JCS_YCbCr, "1x2,1x1,1x1", false, false, 0},
      {"s411-96x64", 96, 64, JCS_YCbCr, "4x1,1x1,1x1", false, false, 0},
      {"s410-96x64", 96, 64, JCS_YCbCr, "4x2,1x1,1x1", false, false, 0},
      {"s311-99x61", 99, 61, JCS_YCbCr, "3x1,1x1,1x1", false, false, 0},
      {"mixed-101x67", 101, 67, JCS_YCbCr, "2x2,2x1,1x2", false, false, 0},
      {"progressive-96x64", 96, 64, JCS_YCbCr, "2x2,1x1,1x1", true, false, 0},
      {"arith-96x64", 96, 64, JCS_YCbCr, "2x2,1x1,1x1", false, true, 0},
      {"arith-progressive-96x64", 96, 64, JCS_YCbCr, "2x2,1x1,1x1", true, true, 0},
      {"restart-96x64", 96, 64, JCS_YCbCr, "2x2,1x1,1x1", false, false, 2},
      {"gray-96x64", 96, 64, JCS_GRAYSCALE, "1x1", false, false, 0},
      {"rgb-96x64", 96, 64, JCS_RGB, "1x1,1x1,1x1", false, false, 0},
      {"cmyk-96x64", 96, 64, JCS_CMYK, "1x1,1x1,1x1,1x1", false, false, 0},
      {"ycck-96x64", 96, 64, JCS_YCCK, "2x2,1x1,1x1,2x2", false, false, 0},
      {"tall-1x1000", 1, 1000, JCS_YCbCr, "2x2,1x1,1x1", false, false, 0},
      {"many-scans", 16, 16, JCS_GRAYSCALE, "1x1", true, false, 0},
  };
  for (const auto& c : cases) {
    Header h;
    ASSERT_TRUE(read_header(mkjpeg::fixture(c.name), &h)) << c.name;
    EXPECT_EQ(h.width, c.width) << c.name;
    EXPECT_EQ(h.height, c.height) << c.name;
    EXPECT_EQ(h.space, c.space) << c.name;
    EXPECT_EQ(h.factors, c.factors) << c.name;
    EXPECT_EQ(h.progressive, c.progressive) << c.name;
    EXPECT_EQ(h.arithmetic, c.arithmetic) << c.name;
    EXPECT_EQ(h.restart, c.restart) << c.name;
  }
}

TEST(Mkjpeg, DamageHelpersKeepTheHeaders) {
  const std::vector<uint8_t> jpg = mkjpeg::fixture("card-320x200");
  const long sos = mkjpeg::find_marker(jpg, 0xDA);
  ASSERT_GT(sos, 0);

  const std::vector<uint8_t> bad = mkjpeg::corrupt_scan(jpg, 20, 3);
  ASSERT_EQ(bad.size(), jpg.size());
  size_t changed = 0;
  for (size_t i = 0; i < jpg.size(); i++) {
    if (bad[i] == jpg[i]) continue;
    changed++;
    EXPECT_GT(static_cast<long>(i), sos + 12) << "header byte " << i << " changed";
    EXPECT_NE(bad[i], 0xFF) << "a marker appeared at " << i;
  }
  EXPECT_EQ(changed, 20u);

  EXPECT_EQ(mkjpeg::truncate_at(jpg, 0.5).size(), jpg.size() / 2);
  EXPECT_EQ(mkjpeg::truncate_at(jpg, 0.0).size(), 2u);

  Header h;
  ASSERT_TRUE(read_header(mkjpeg::set_dimensions(jpg, 1234, 567), &h));
  EXPECT_EQ(h.width, 1234);
  EXPECT_EQ(h.height, 567);
}

// The budget's edge fixtures lie one repeated scan apart, and the bomb has the scans it says.
TEST(Mkjpeg, BombsRepeatTheLastScan) {
  const std::vector<uint8_t> inside = mkjpeg::fixture("budget-inside-4096");
  const std::vector<uint8_t> outside = mkjpeg::fixture("budget-outside-4096");
  const std::vector<size_t> scans = mkjpeg::scan_offsets(inside);
  ASSERT_GT(scans.size(), 10u);
  EXPECT_EQ(mkjpeg::scan_offsets(outside).size(), scans.size() + 1);
  EXPECT_EQ(outside.size() - inside.size(), inside.size() - 2 - scans.back());
  EXPECT_EQ(mkjpeg::scan_offsets(mkjpeg::fixture("bomb-arith-4096-500")).size(), 500u);
  EXPECT_THROW(mkjpeg::repeat_last_scan(inside, 3), std::runtime_error);
}

TEST(Mkjpeg, RejectsPicturesThatCannotBeEncoded) {
  mkjpeg::EncodeOptions three;
  three.sampling = {{2, 2}, {1, 1}};
  EXPECT_THROW(mkjpeg::encode_jpeg(mkjpeg::solid(8, 8, 1, 2, 3), three), std::runtime_error);
  mkjpeg::Picture broken = mkjpeg::solid(8, 8, 1, 2, 3);
  broken.pixels.pop_back();
  EXPECT_THROW(mkjpeg::encode_jpeg(broken, mkjpeg::EncodeOptions()), std::runtime_error);
  mkjpeg::EncodeOptions bad_factor;
  bad_factor.sampling = {{5, 1}, {1, 1}, {1, 1}};
  EXPECT_THROW(mkjpeg::encode_jpeg(mkjpeg::solid(8, 8, 1, 2, 3), bad_factor), std::runtime_error);
  EXPECT_THROW(mkjpeg::fixture("no-such-fixture"), std::runtime_error);
}

}  // namespace
