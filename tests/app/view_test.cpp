// What the tool's window makes of a picture: the fitted size, the box averages of the fitted
// view, the unscaled view's edges, and the report --isolate's children hand back.
#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

#include "isolate.h"
#include "screen.h"
#include "window_view.h"

namespace {

TEST(FitSize, KeepsTheShapeNeverEnlargesAndKeepsAPixel) {
  const struct {
    int width, height, box_w, box_h, fit_w, fit_h;
  } cases[] = {
      {320, 200, 640, 480, 320, 200},      // fits: as it is, never enlarged
      {640, 480, 640, 480, 640, 480},
      {1600, 900, 640, 480, 640, 360},     // the width decides
      {900, 1600, 640, 480, 270, 480},     // the height decides
      {1280, 960, 640, 480, 640, 480},     // the same shape
      {65500, 8, 640, 480, 640, 1},        // a side never below 1
      {8, 65535, 640, 480, 1, 480},
  };
  for (const auto& c : cases) {
    int w = 0, h = 0;
    fit_size(c.width, c.height, c.box_w, c.box_h, &w, &h);
    EXPECT_EQ(w, c.fit_w) << c.width << "x" << c.height;
    EXPECT_EQ(h, c.fit_h) << c.width << "x" << c.height;
  }
}

struct Pixels {
  std::vector<uint8_t> bytes;
  Frame frame(int width, int height) const { return Frame{bytes.data(), width, height}; }
};

uint32_t at(const uint8_t* image, int x, int y) {
  const uint8_t* p = image + image_header_bytes + (size_t(y) * size_t(image_width(image)) + size_t(x)) * 4;
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// 1280 x 2 into 640 x 1: each shown pixel averages a 2 x 2 box, rounded to the nearest.
TEST(ViewFit, AveragesEachBoxAndLeavesTheRestBlack) {
  Pixels p;
  p.bytes.resize(size_t(1280) * 2 * 4);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 1280; x++) {
      uint8_t* px = &p.bytes[(size_t(y) * 1280 + size_t(x)) * 4];
      px[0] = uint8_t(x % 2 == 0 ? 10 : 11);  // blue: 10, 11, 10, 11 -> 10.5 -> 11
      px[1] = uint8_t(y == 0 ? 0 : 255);      // green: 0 above 255 -> 127.5 -> 128
      px[2] = uint8_t(x / 2 % 256);           // red: a pair of equal values per box
      px[3] = 255;
    }
  uint8_t* view = image_create(640, 480, 0x12345678, 0, 0);
  view_fit(p.frame(1280, 2), view);
  for (int x : {0, 1, 300, 639}) EXPECT_EQ(at(view, x, 0), 0xFF000000u | uint32_t(x % 256) << 16 | 128u << 8 | 11u) << x;
  EXPECT_EQ(at(view, 0, 1), 0xFF000000u);
  EXPECT_EQ(at(view, 639, 479), 0xFF000000u);
  image_free(view);
}

// The part from (x, y) on; black where the picture ends, also for a view beyond its edge.
TEST(ViewUnscaled, CopiesThePartAndBlackensTheRest) {
  Pixels p;
  p.bytes.assign(3 * 2 * 4, 0);
  for (size_t i = 0; i < 3 * 2; i++) {
    p.bytes[4 * i] = uint8_t(i);
    p.bytes[4 * i + 3] = 255;
  }
  uint8_t* view = image_create(4, 4, 0x12345678, 0, 0);
  view_unscaled(p.frame(3, 2), 1, 1, view);
  EXPECT_EQ(at(view, 0, 0), 0xFF000004u);
  EXPECT_EQ(at(view, 1, 0), 0xFF000005u);
  EXPECT_EQ(at(view, 2, 0), 0xFF000000u);
  EXPECT_EQ(at(view, 0, 1), 0xFF000000u);
  view_unscaled(p.frame(3, 2), 5, 5, view);
  EXPECT_EQ(at(view, 0, 0), 0xFF000000u);
  view_unscaled(Frame(), 0, 0, view);
  EXPECT_EQ(at(view, 3, 3), 0xFF000000u);
  image_free(view);
}

TEST(ChildReport, RoundTripsAfterTheLines) {
  ChildReport r;
  r.code = 1;
  r.counts.pictures = 1;
  r.counts.warned = 1;
  r.counts.differ = 1;
  r.ratios = {{0.8741234567}, {}};
  r.differ = {0, 1};
  const std::string out = "a.jpg\t1\r\nb.jpg\t2\n" + child_report_line(r) + "\n";
  std::string lines;
  ChildReport back;
  ASSERT_TRUE(parse_child_output(out, &lines, &back));
  EXPECT_EQ(lines, "a.jpg\t1\r\nb.jpg\t2\n");
  EXPECT_EQ(back.code, 1);
  EXPECT_EQ(back.counts.pictures, 1);
  EXPECT_EQ(back.counts.warned, 1);
  EXPECT_EQ(back.counts.differ, 1);
  EXPECT_EQ(back.counts.decoded + back.counts.failed + back.counts.unread + back.counts.crashed, 0);
  ASSERT_EQ(back.ratios.size(), 2u);
  EXPECT_EQ(back.ratios[0], r.ratios[0]);
  EXPECT_TRUE(back.ratios[1].empty());
  EXPECT_EQ(back.differ, r.differ);
  // A child that ended before its report: the lines it wrote, and no report.
  EXPECT_FALSE(parse_child_output("a.jpg\t1\n", &lines, &back));
  EXPECT_EQ(lines, "a.jpg\t1\n");
  EXPECT_FALSE(parse_child_output("a.jpg\t1\n" + child_report_line(r).substr(0, 20), &lines, &back));
}

}  // namespace
