// Band streams cut at the row starts the finder finds, each decoded by libjpeg-turbo on its own:
// a stream that starts at any MCU row gives the rows of the whole picture's decode exactly, with
// no warning, and a stream to the end of the picture reads what follows the scan as the whole
// file does. A row start is right when a stream started there decodes that row exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "read/finder.h"
#include "read/found_streams.h"
#include "mkjpeg.h"
#include "reference.h"

namespace {

struct StreamCase {
  const char* name;
  const char* fixture;   // a mkjpeg fixture, or null for a photo with optimised tables
  bool synthetic;        // some starts need a synthetic row
};

std::vector<uint8_t> picture(const StreamCase& c) {
  if (c.fixture != nullptr) return mkjpeg::fixture(c.fixture);
  mkjpeg::EncodeOptions o;
  o.optimize_huffman = true;
  return mkjpeg::encode_jpeg(mkjpeg::photo(333, 250), o);
}

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class FoundStreamTable : public testing::TestWithParam<StreamCase> {};

TEST_P(FoundStreamTable, EveryStartDecodesItsRowsExactly) {
  const StreamCase& c = GetParam();
  const std::vector<uint8_t> jpg = picture(c);
  FoundPlan plan;
  ScanLayout layout;
  std::vector<RowStart> rows;
  bool planned = false, found = false, cmyk = false;
  ASSERT_TRUE(reference_header(jpg, [&](const jpeg_decompress_struct& h) {
    j_decompress_ptr header = const_cast<j_decompress_ptr>(&h);
    cmyk = h.jpeg_color_space == JCS_CMYK || h.jpeg_color_space == JCS_YCCK;
    planned = plan_found_streams(jpg.data(), jpg.size(), header, &plan) &&
              scan_layout(jpg.data(), jpg.size(), header, &layout);
    if (planned) rows.resize(static_cast<size_t>(layout.mcu_rows) + 1);
    found = planned && find_row_starts(jpg.data(), jpg.size(), layout, rows.data());
  }));
  ASSERT_TRUE(planned);
  ASSERT_TRUE(found);
  plan.rows = rows.data();
  const J_COLOR_SPACE space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  const Reference whole = reference_decode(jpg, space);
  ASSERT_TRUE(whole.ok);
  const size_t row_bytes = static_cast<size_t>(whole.width) * static_cast<size_t>(whole.channels);
  const int mcu_rows = plan.grid.mcu_rows, mcu_height = plan.grid.mcu_height;
  const int overlap = plan.grid.overlap ? 1 : 0;

  int synthetic_starts = 0;
  for (int first = 0; first < mcu_rows; first++) {
    // A band of one MCU row with its overlap either side, and the band that runs to the end.
    const int band_end = std::min(first + 1 + 2 * overlap, mcu_rows);
    for (const int end : {band_end, mcu_rows}) {
      if (end == band_end && end == mcu_rows && first > 0) continue;  // the same stream twice
      const std::string what = "MCU rows " + std::to_string(first) + " to " + std::to_string(end);
      Array<unsigned char> piece;
      bool synthetic = false;
      ASSERT_TRUE(found_stream(plan, first, end, &piece, &synthetic)) << what;
      const std::vector<unsigned char> stream(piece.begin(), piece.end());
      synthetic_starts += synthetic ? 1 : 0;
      const Reference got = reference_decode(stream, space);
      ASSERT_TRUE(got.ok) << what;
      EXPECT_EQ(got.warnings, whole.warnings) << what;
      EXPECT_EQ(got.late_error, whole.late_error && end == mcu_rows) << what;
      const int row0 = (first - (synthetic ? 1 : 0)) * mcu_height;
      const int stream_end = end == mcu_rows ? whole.height : end * mcu_height;
      ASSERT_EQ(got.height, stream_end - row0) << what;
      // The rows whose upsampling has its neighbours inside the stream.
      const int from = (first + (first > 0 ? overlap : 0)) * mcu_height;
      const int to = end == mcu_rows ? whole.height : (end - overlap) * mcu_height;
      for (int y = from; y < to; y++) {
        ASSERT_EQ(std::memcmp(got.pixels.data() + static_cast<size_t>(y - row0) * row_bytes,
                              whole.pixels.data() + static_cast<size_t>(y) * row_bytes, row_bytes),
                  0)
            << what << ": picture row " << y;
      }
    }
  }
  EXPECT_EQ(synthetic_starts > 0, c.synthetic);
}

const StreamCase kStreamCases[] = {
    {"card_420", "card-640x480", false},
    {"s444", "s444-96x64", false},
    {"s422", "s422-96x64", false},
    {"s440", "s440-96x64", false},
    {"s411", "s411-96x64", false},
    {"s410", "s410-96x64", false},
    {"s311_odd", "s311-99x61", false},
    {"mixed_factors", "mixed-101x67", false},
    {"gray", "gray-96x64", false},
    {"rgb", "rgb-96x64", false},
    {"cmyk", "cmyk-96x64", false},
    {"ycck", "ycck-96x64", false},
    {"odd_17x9", "odd-17x9", false},
    {"tall_1x1000", "tall-1x1000", false},
    {"noise", "noise-64x64", false},
    {"optimised_photo", nullptr, false},
    {"frame_after_scan", "sof-after-scan", false},
    {"dc_sizes_gray", "dc-sizes-gray-256x256", true},
    {"dc_sizes_420", "dc-sizes-420-256x256", true},
    {"dc_wrap", "dc-wrap-2048x4096", true},
};

INSTANTIATE_TEST_SUITE_P(Jdec, FoundStreamTable, testing::ValuesIn(kStreamCases),
                         [](const testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

}  // namespace
