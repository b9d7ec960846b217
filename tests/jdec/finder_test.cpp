// The band-start finder against libjpeg's own reading of the same file: the DC predictors at
// every MCU row from jpeg_read_coefficients, the rows that start a restart interval right after
// their marker, and the parallel finder's result equal to the one-thread one.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "read/finder.h"
#include "mkjpeg.h"
#include "threads/pool.h"
#include "reference.h"

namespace {

using mkjpeg::FileColor;

enum class Content { card, photo, noise };

struct FinderCase {
  const char* name;
  int width, height;
  FileColor color;
  std::vector<mkjpeg::Factors> sampling;  // empty: the encoder's default
  int restart_interval;                   // MCUs; -1: one MCU row
  bool optimize;                          // optimised Huffman tables
  Content content;
  int quality;
};

std::vector<uint8_t> encode(const FinderCase& c) {
  mkjpeg::Picture pic = c.content == Content::photo   ? mkjpeg::photo(c.width, c.height)
                        : c.content == Content::noise ? mkjpeg::noise(c.width, c.height, 11)
                                                      : mkjpeg::test_card(c.width, c.height);
  if (c.color == FileColor::Gray) pic = mkjpeg::to_gray(pic);
  mkjpeg::EncodeOptions o;
  o.color = c.color;
  o.sampling = c.sampling;
  o.quality = c.quality;
  o.optimize_huffman = c.optimize;
  int mcu_width = c.color == FileColor::Gray ? 8 : 16;
  if (!c.sampling.empty()) {
    mcu_width = 8;
    for (const mkjpeg::Factors& f : c.sampling) mcu_width = std::max(mcu_width, 8 * f.h);
  } else if (c.color != FileColor::YCbCr && c.color != FileColor::YCCK) {
    mcu_width = 8;
  }
  o.restart_interval = c.restart_interval < 0 ? (c.width + mcu_width - 1) / mcu_width : c.restart_interval;
  return mkjpeg::encode_jpeg(pic, o);
}

// The layout of jpg's scan; false when the finder declines the file.
bool layout_of(const std::vector<uint8_t>& jpg, ScanLayout* layout) {
  bool ok = false;
  const bool parsed = reference_header(jpg, [&](const jpeg_decompress_struct& cinfo) {
    ok = scan_layout(jpg.data(), jpg.size(), const_cast<j_decompress_ptr>(&cinfo), layout);
  });
  return parsed && ok;
}

std::string row_text(const std::vector<RowStart>& rows, size_t r, int components) {
  std::string t = "bit " + std::to_string(rows[r].bit) + " dc";
  for (int c = 0; c < components; c++) t += " " + std::to_string(rows[r].dc[c]);
  return t;
}

void PrintTo(const FinderCase& c, std::ostream* os) { *os << c.name; }

class FinderTable : public testing::TestWithParam<FinderCase> {};

TEST_P(FinderTable, EveryRowMatchesLibjpeg) {
  const FinderCase& c = GetParam();
  const std::vector<uint8_t> jpg = encode(c);
  ScanLayout layout;
  ASSERT_TRUE(layout_of(jpg, &layout));
  std::vector<RowStart> rows(static_cast<size_t>(layout.mcu_rows) + 1);
  RowProgress found;
  ASSERT_TRUE(find_row_starts(jpg.data(), jpg.size(), layout, rows.data(), &found));
  ASSERT_EQ(rows.size(), static_cast<size_t>(layout.mcu_rows) + 1);
  EXPECT_EQ(found.load(), layout.mcu_rows + 1);

  std::vector<DcPlane> planes;
  ASSERT_TRUE(reference_dc(jpg, &planes));
  const int mpr = layout.mcus_per_row, ri = layout.restart_interval;
  for (int r = 0; r <= layout.mcu_rows; r++) {
    const uint64_t mcu = static_cast<uint64_t>(r) * static_cast<uint64_t>(mpr);
    const bool restart = r > 0 && r < layout.mcu_rows && ri > 0 && mcu % static_cast<uint64_t>(ri) == 0;
    for (int ci = 0; ci < layout.components; ci++) {
      const ScanComponent& sc = layout.comp[ci];
      // Before the row: the last block of this component in the MCU before it.
      const int want = r == 0 || restart ? 0 : planes[static_cast<size_t>(sc.component)].at(r * sc.v - 1, mpr * sc.h - 1);
      ASSERT_EQ(rows[static_cast<size_t>(r)].dc[ci], want) << "row " << r << " component " << ci;
    }
    const uint64_t bit = rows[static_cast<size_t>(r)].bit;
    ASSERT_LT(bit / 8, jpg.size());
    if (r == 0) {
      EXPECT_EQ(bit, 8 * layout.data_start);
    } else if (restart) {
      // Right after its marker, which follows the last MCU's fill bits.
      EXPECT_EQ(bit % 8, 0u) << "row " << r;
      EXPECT_EQ(jpg[bit / 8 - 2], 0xFF) << "row " << r;
      EXPECT_EQ(jpg[bit / 8 - 1], 0xD0 + ((mcu / static_cast<uint64_t>(ri) - 1) & 7)) << "row " << r;
    } else if (r < layout.mcu_rows) {
      EXPECT_FALSE(jpg[bit / 8] == 0 && jpg[bit / 8 - 1] == 0xFF) << "row " << r << " starts in a stuffed zero";
    }
    if (r > 0) {
      EXPECT_GT(bit, rows[static_cast<size_t>(r) - 1].bit) << "row " << r;
    }
  }
  // The end lies within the last byte's fill bits before the end marker.
  const uint64_t end = rows.back().bit;
  const size_t eoi = jpg.size() - 2;
  EXPECT_TRUE(end == 8 * eoi || (end / 8 == eoi - 1)) << row_text(rows, rows.size() - 1, layout.components);

  // Stretches on three helpers, and on the calling thread alone (which takes them in order).
  const struct {
    int stretches, helpers;
  } splits[] = {{2, 3}, {3, 3}, {8, 3}, {40, 3}, {8, 0}};
  for (const auto& split : splits) {
    const int stretches = split.stretches;
    const std::string what = std::to_string(stretches) + " stretches on " + std::to_string(split.helpers) + " helpers";
    std::vector<RowStart> parallel(static_cast<size_t>(layout.mcu_rows) + 1);
    RowProgress found_parallel;
    FinderStats stats;
    ASSERT_TRUE(find_row_starts_parallel(jpg.data(), jpg.size(), layout, stretches, pool_run, split.helpers,
                                         parallel.data(), &found_parallel, &stats))
        << what;
    EXPECT_FALSE(stats.fell_back) << what;
    EXPECT_EQ(found_parallel.load(), layout.mcu_rows + 1) << what;
    // Stretches of a few kilobytes fall into step well inside themselves; shorter ones may not.
    const size_t stretch_bytes = stats.stretches > 0 ? (jpg.size() - layout.data_start) / static_cast<size_t>(stats.stretches) : 0;
    if (c.content != Content::noise && layout.restart_interval == 0 && stretch_bytes >= 2048) {
      EXPECT_GT(stats.joined, 0) << what << ": never fell into step";
    }
    ASSERT_EQ(parallel.size(), rows.size());
    for (size_t r = 0; r < rows.size(); r++) {
      ASSERT_EQ(row_text(parallel, r, 4), row_text(rows, r, 4))
          << "row " << r << ", " << what;
    }
  }
}

const std::vector<mkjpeg::Factors> k420 = mkjpeg::sampling_420();

const FinderCase kFinderCases[] = {
    {"s420_640x480", 640, 480, FileColor::YCbCr, {}, 0, false, Content::card, 85},
    {"s420_640x480_optimised", 640, 480, FileColor::YCbCr, {}, 0, true, Content::card, 85},
    {"s420_photo_1920x1080", 1920, 1080, FileColor::YCbCr, {}, 0, false, Content::photo, 85},
    {"s420_photo_723x531_optimised", 723, 531, FileColor::YCbCr, {}, 0, true, Content::photo, 85},
    {"s444_96x64", 96, 64, FileColor::YCbCr, mkjpeg::sampling_444(), 0, false, Content::card, 85},
    {"s422_96x64", 96, 64, FileColor::YCbCr, mkjpeg::sampling_422(), 0, false, Content::card, 85},
    {"s440_96x64", 96, 64, FileColor::YCbCr, mkjpeg::sampling_440(), 0, false, Content::card, 85},
    {"s411_96x64", 96, 64, FileColor::YCbCr, mkjpeg::sampling_411(), 0, false, Content::card, 85},
    {"s410_96x64", 96, 64, FileColor::YCbCr, mkjpeg::sampling_410(), 0, false, Content::card, 85},
    {"s311_99x61", 99, 61, FileColor::YCbCr, {{3, 1}, {1, 1}, {1, 1}}, 0, false, Content::card, 85},
    {"mixed_101x67", 101, 67, FileColor::YCbCr, {{2, 2}, {2, 1}, {1, 2}}, 0, false, Content::card, 85},
    {"mixed_101x67_optimised", 101, 67, FileColor::YCbCr, {{2, 2}, {2, 1}, {1, 2}}, 0, true, Content::photo, 90},
    {"gray_96x64", 96, 64, FileColor::Gray, {}, 0, false, Content::card, 85},
    {"gray_2x2_factors_77x45", 77, 45, FileColor::Gray, {{2, 2}}, 0, true, Content::photo, 85},
    {"rgb_96x64", 96, 64, FileColor::RGB, {}, 0, false, Content::card, 85},
    {"cmyk_96x64", 96, 64, FileColor::CMYK, {}, 0, false, Content::card, 85},
    {"ycck_96x64", 96, 64, FileColor::YCCK, {}, 0, true, Content::card, 85},
    {"tiny_1x1", 1, 1, FileColor::YCbCr, {}, 0, false, Content::card, 85},
    {"odd_17x9", 17, 9, FileColor::YCbCr, {}, 0, false, Content::card, 85},
    {"tall_1x1000", 1, 1000, FileColor::YCbCr, {}, 0, false, Content::card, 85},
    // Dense blocks: most end past coefficient 63 with no end-of-block code.
    {"noise_q100_64x64", 64, 64, FileColor::YCbCr, k420, 0, false, Content::noise, 100},
    {"noise_q100_444_optimised", 64, 48, FileColor::YCbCr, mkjpeg::sampling_444(), 0, true, Content::noise, 100},
    // Restart intervals: every MCU, a few MCUs (rows start mid-interval), one row, several rows.
    {"restart_1_420_96x64", 96, 64, FileColor::YCbCr, {}, 1, false, Content::card, 85},
    {"restart_7_420_320x200", 320, 200, FileColor::YCbCr, {}, 7, true, Content::photo, 85},
    {"restart_row_420_320x200", 320, 200, FileColor::YCbCr, {}, -1, false, Content::photo, 85},
    {"restart_3_rows_444_200x120", 200, 120, FileColor::YCbCr, mkjpeg::sampling_444(), 75, false, Content::photo, 85},
    {"restart_5_gray_99x70", 99, 70, FileColor::Gray, {}, 5, true, Content::photo, 85},
    {"restart_2_cmyk_96x64", 96, 64, FileColor::CMYK, {}, 2, false, Content::card, 85},
    // Large enough for the parallel walk in every layout it treats differently.
    {"gray_photo_800x600", 800, 600, FileColor::Gray, {}, 0, false, Content::photo, 85},
    {"s444_photo_640x480_q95", 640, 480, FileColor::YCbCr, mkjpeg::sampling_444(), 0, true, Content::photo, 95},
    {"s422_photo_640x480", 640, 480, FileColor::YCbCr, mkjpeg::sampling_422(), 0, false, Content::photo, 85},
    {"mixed_photo_501x403", 501, 403, FileColor::YCbCr, {{2, 2}, {2, 1}, {1, 2}}, 0, false, Content::photo, 85},
    // Every block with the same tables: a stretch may fall into step some blocks off an MCU's start.
    {"cmyk_photo_400x300", 400, 300, FileColor::CMYK, {}, 0, false, Content::photo, 85},
    {"rgb_photo_400x300", 400, 300, FileColor::RGB, {}, 0, true, Content::photo, 85},
    {"s410_photo_640x480", 640, 480, FileColor::YCbCr, mkjpeg::sampling_410(), 0, true, Content::photo, 85},
};

INSTANTIATE_TEST_SUITE_P(Finder, FinderTable, testing::ValuesIn(kFinderCases),
                         [](const testing::TestParamInfo<FinderCase>& i) { return std::string(i.param.name); });

// Files the finder must refuse. libjpeg's own reading warns about all but one: it lets a few
// stray bytes at the scan's end pass unnoticed when they sit in its bit buffer, where the finder
// refuses any whole byte between the last MCU and the marker after it.
struct DamageCase {
  const char* name;
  std::vector<uint8_t> (*make)();
  bool libjpeg_warns = true;
};

std::vector<uint8_t> photo_420(int restart_interval) {
  mkjpeg::EncodeOptions o;
  o.restart_interval = restart_interval;
  return mkjpeg::encode_jpeg(mkjpeg::photo(640, 480), o);
}

// Offset of the n-th restart marker (from 0) of the scan.
size_t restart_marker(const std::vector<uint8_t>& jpg, int n) {
  for (size_t i = static_cast<size_t>(mkjpeg::find_marker(jpg, 0xDA)) + 2; i + 1 < jpg.size(); i++)
    if (jpg[i] == 0xFF && jpg[i + 1] >= 0xD0 && jpg[i + 1] <= 0xD7 && n-- == 0) return i;
  return 0;
}

const DamageCase kDamageCases[] = {
    {"truncated_half", [] { return mkjpeg::truncate_at(photo_420(0), 0.5); }},
    {"truncated_before_the_end_marker", [] {
       std::vector<uint8_t> j = photo_420(0);
       j.resize(j.size() - 2);
       return j;
     }},
    {"corrupt_scan", [] { return mkjpeg::corrupt_scan(photo_420(0), 20, 99); }},
    {"corrupt_restart_intervals", [] { return mkjpeg::corrupt_scan(photo_420(9), 10, 5); }},
    {"restart_marker_out_of_order", [] {
       std::vector<uint8_t> j = photo_420(9);
       j[restart_marker(j, 5) + 1] ^= 1;
       return j;
     }},
    {"restart_marker_missing", [] {
       std::vector<uint8_t> j = photo_420(9);
       const size_t at = restart_marker(j, 5);
       j.erase(j.begin() + static_cast<long>(at), j.begin() + static_cast<long>(at) + 2);
       return j;
     }},
    // 134 intervals: with 2 stretches the second starts after marker 66, with 8 after marker 15.
    {"a_byte_before_restart_marker_66", [] {
       std::vector<uint8_t> j = photo_420(9);
       j.insert(j.begin() + static_cast<long>(restart_marker(j, 66)), 0x55);
       return j;
     }},
    {"a_byte_before_restart_marker_15", [] {
       std::vector<uint8_t> j = photo_420(9);
       j.insert(j.begin() + static_cast<long>(restart_marker(j, 15)), 0x55);
       return j;
     }},
    {"a_byte_before_the_end_marker", [] {
       std::vector<uint8_t> j = photo_420(0);
       j.insert(j.end() - 2, 0x55);
       return j;
     }, false},
    {"end_marker_in_the_middle", [] {
       std::vector<uint8_t> j = photo_420(0);
       const size_t mid = j.size() / 2;
       j[mid] = 0xFF;
       j[mid + 1] = 0xD9;
       return j;
     }},
};

class FinderDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(FinderDamage, SaysSo) {
  const std::vector<uint8_t> jpg = GetParam().make();
  std::vector<DcPlane> planes;
  ASSERT_EQ(reference_dc(jpg, &planes), !GetParam().libjpeg_warns) << "libjpeg's warnings";
  ScanLayout layout;
  ASSERT_TRUE(layout_of(jpg, &layout));
  std::vector<RowStart> rows(static_cast<size_t>(layout.mcu_rows) + 1);
  RowProgress found;
  EXPECT_FALSE(find_row_starts(jpg.data(), jpg.size(), layout, rows.data(), &found));
  EXPECT_EQ(found.load(), -1);
  for (int stretches : {2, 8}) {
    RowProgress found_parallel;
    EXPECT_FALSE(find_row_starts_parallel(jpg.data(), jpg.size(), layout, stretches, pool_run, 3, rows.data()))
        << stretches << " stretches";
    EXPECT_FALSE(find_row_starts_parallel(jpg.data(), jpg.size(), layout, stretches, pool_run, 3, rows.data(),
                                          &found_parallel))
        << stretches << " stretches";
    EXPECT_EQ(found_parallel.load(), -1) << stretches << " stretches";
  }
}

INSTANTIATE_TEST_SUITE_P(Finder, FinderDamage, testing::ValuesIn(kDamageCases),
                         [](const testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });

// Scans with random bytes (markers among them) or cut short: whatever the one-thread walk says,
// the parallel one says too, to the last predictor, and a failed walk ends the published rows.
TEST(FinderDamage, ParallelAgreesOnMutatedScans) {
  std::vector<std::vector<uint8_t>> pictures;
  auto add = [&](FileColor color, std::vector<mkjpeg::Factors> sampling, int restart_interval, bool optimize) {
    mkjpeg::EncodeOptions o;
    o.color = color;
    o.sampling = sampling;
    o.restart_interval = restart_interval;
    o.optimize_huffman = optimize;
    mkjpeg::Picture pic = mkjpeg::photo(200, 150);
    if (color == FileColor::Gray) pic = mkjpeg::to_gray(pic);
    pictures.push_back(mkjpeg::encode_jpeg(pic, o));
  };
  add(FileColor::YCbCr, {}, 0, false);
  add(FileColor::YCbCr, {}, 5, true);
  add(FileColor::YCbCr, {{2, 2}, {2, 1}, {1, 2}}, 3, false);
  add(FileColor::RGB, {}, 0, false);
  add(FileColor::CMYK, {}, 7, false);
  add(FileColor::Gray, {}, 0, true);
  std::mt19937 rng(7);
  int agreed_found = 0;
  for (int round = 0; round < 1200; round++) {
    std::vector<uint8_t> jpg = pictures[static_cast<size_t>(round) % pictures.size()];
    const size_t sos = static_cast<size_t>(mkjpeg::find_marker(jpg, 0xDA));
    const size_t first = sos + 20, span = jpg.size() - 2 - first;
    for (int k = 1 + static_cast<int>(rng() % 4); k > 0; k--)
      jpg[first + rng() % span] = rng() % 4 == 0 ? 0xFF : static_cast<uint8_t>(rng());
    if (rng() % 8 == 0) jpg.resize(first + rng() % span);
    ScanLayout layout;
    ASSERT_TRUE(layout_of(jpg, &layout)) << "round " << round;
    std::vector<RowStart> one(static_cast<size_t>(layout.mcu_rows) + 1), parallel(static_cast<size_t>(layout.mcu_rows) + 1);
    RowProgress found;
    const bool ok = find_row_starts(jpg.data(), jpg.size(), layout, one.data());
    const int stretches = 2 + static_cast<int>(rng() % 30);
    ASSERT_EQ(find_row_starts_parallel(jpg.data(), jpg.size(), layout, stretches, pool_run, 3, parallel.data(), &found), ok)
        << "round " << round << ", " << stretches << " stretches";
    ASSERT_EQ(found.load(), ok ? layout.mcu_rows + 1 : -1) << "round " << round;
    for (size_t r = 0; ok && r < one.size(); r++)
      ASSERT_EQ(row_text(parallel, r, 4), row_text(one, r, 4)) << "round " << round << ", row " << r;
    agreed_found += ok ? 1 : 0;
  }
  EXPECT_GT(agreed_found, 100);  // enough walks that succeed despite the changed bytes
}

// Scans the finder does not walk: it declines them at the header.
TEST(FinderLayout, DeclinesScansItCannotWalk) {
  for (const char* name : {"progressive-96x64", "arith-96x64", "arith-progressive-96x64", "precision12"}) {
    ScanLayout layout;
    EXPECT_FALSE(layout_of(mkjpeg::fixture(name), &layout)) << name;
  }
}

}  // namespace
