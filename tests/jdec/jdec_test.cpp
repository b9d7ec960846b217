// libjdec10 through its C API: pixels against libjpeg-turbo's own decode, every status, the
// record's life cycle and the export list.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "jdec.h"
#include "api/jdec_testing.h"
#include "mkjpeg.h"
#include "pixels.h"
#include "reference.h"

namespace {

constexpr size_t kGuard = 256;    // bytes before and after the DIB region
constexpr uint8_t kFill = 0xA5;   // what the buffer holds before the decode

int channels_of(int32_t color) {
  switch (color) {
    case JD_GRAYSCALE: return 1;
    case JD_RGB: case JD_BGR: case JD_YCBCR: return 3;
    default: return 4;
  }
}

const char* color_name(int32_t color) {
  switch (color) {
    case JD_GRAYSCALE: return "GRAY";
    case JD_RGB: return "RGB";
    case JD_YCBCR: return "YCBCR";
    case JD_CMYK: return "CMYK";
    case JD_RGBA: return "RGBA";
    case JD_BGR: return "BGR";
    case JD_BGRA: return "BGRA";
    default: return "OTHER";
  }
}

// A DIB region with guard bands, filled with kFill.
struct Dib {
  int32_t width = 0, height = 0, channels = 0, pad = 0;
  std::vector<uint8_t> buffer;
  size_t stride() const { return static_cast<size_t>(width) * static_cast<size_t>(channels) + static_cast<size_t>(pad); }
  size_t region() const { return stride() * static_cast<size_t>(height < 0 ? -height : height); }
  uint8_t* bytes() { return buffer.data() + kGuard; }
};

Dib make_dib(int32_t width, int32_t height, int32_t channels, int32_t pad) {
  Dib d;
  d.width = width;
  d.height = height;
  d.channels = channels;
  d.pad = pad;
  d.buffer.assign(d.region() + 2 * kGuard, kFill);
  return d;
}

struct Result {
  int32_t params_status = 0;
  int32_t status = 0;
  int32_t warnings = 0;
  JD_PROPERTIES props{};
};

// jdInit, READPARAMS, READWHOLEIMAGE into dib as `color`, jdFree.
Result decode(const std::vector<uint8_t>& jpg, Dib& dib, int32_t color) {
  Result r;
  EXPECT_EQ(jdInit(&r.props), JD_OK);
  r.props.JPGBytes = jpg.data();
  r.props.JPGSizeBytes = static_cast<int32_t>(jpg.size());
  r.params_status = jdRead(&r.props, JD_BUFF_READPARAMS);
  r.props.JPGColor = JD_YCBCR;  // the caller's hint, as the program sets it
  r.props.DIBBytes = dib.bytes();
  r.props.DIBWidth = dib.width;
  r.props.DIBHeight = dib.height;
  r.props.DIBChannels = dib.channels;
  r.props.DIBColor = color;
  r.props.DIBPadBytes = dib.pad;
  r.status = jdRead(&r.props, JD_BUFF_READWHOLEIMAGE);
  r.warnings = r.props.Warnings;
  EXPECT_EQ(jdFree(&r.props), JD_OK);
  EXPECT_EQ(r.props.Private, nullptr);
  return r;
}

// The reference decode of jpg laid out as the library should write it into dib (pad bytes and
// guard bands keep kFill). CMYK files go through the Adobe inverted-CMYK formula.
std::vector<uint8_t> expected_buffer(const std::vector<uint8_t>& jpg, const Dib& dib, int32_t color,
                                     bool cmyk_file) {
  J_COLOR_SPACE space = JCS_RGB;
  switch (color) {
    case JD_GRAYSCALE: space = JCS_GRAYSCALE; break;
    case JD_RGBA: space = JCS_EXT_RGBA; break;
    case JD_BGRA: space = JCS_EXT_BGRA; break;
    case JD_BGR: space = JCS_EXT_BGR; break;
    case JD_CMYK: space = JCS_CMYK; break;
    default: space = JCS_RGB; break;
  }
  const bool convert = cmyk_file && color != JD_CMYK;
  Reference ref = reference_decode(jpg, convert ? JCS_CMYK : space);
  EXPECT_TRUE(ref.ok);
  std::vector<uint8_t> out(dib.buffer.size(), kFill);
  if (!ref.ok) return out;
  const int ch = dib.channels;
  const bool bgr = color == JD_BGR || color == JD_BGRA;
  for (int y = 0; y < ref.height; y++) {
    const int row = dib.height > 0 ? y : ref.height - 1 - y;
    uint8_t* dst = out.data() + kGuard + static_cast<size_t>(row) * dib.stride();
    const uint8_t* src = ref.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(ref.width * ref.channels);
    if (!convert) {
      std::memcpy(dst, src, static_cast<size_t>(ref.width * ref.channels));
      continue;
    }
    for (int x = 0; x < ref.width; x++, src += 4, dst += ch) {
      const int k = src[3];
      const uint8_t rgb[3] = {adobe_cmyk_channel(src[0], k), adobe_cmyk_channel(src[1], k),
                              adobe_cmyk_channel(src[2], k)};
      for (int c = 0; c < 3; c++) dst[c] = rgb[bgr ? 2 - c : c];
      if (ch == 4) dst[3] = 255;
    }
  }
  return out;
}

// "" when equal, else where the first difference lies.
std::string first_difference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, const Dib& dib) {
  for (size_t i = 0; i < got.size(); i++) {
    if (got[i] == want[i]) continue;
    char msg[160];
    if (i < kGuard || i >= kGuard + dib.region()) {
      std::snprintf(msg, sizeof msg, "guard band written at offset %ld from the region start",
                    static_cast<long>(i) - static_cast<long>(kGuard));
    } else {
      const size_t o = i - kGuard;
      std::snprintf(msg, sizeof msg, "byte %zu of row %zu: got %d, want %d", o % dib.stride(), o / dib.stride(),
                    got[i], want[i]);
    }
    return msg;
  }
  return "";
}

// ---- The decode table ----

struct DecodeCase {
  const char* fixture;
  int32_t color;
  int32_t status;
  int sign = 1;   // -1: bottom row first
  int pad = 0;    // DIBPadBytes
  // Bands at found row starts: 0 each re-codes its first DC values, 1 some need a synthetic row,
  // -1 none can be sure of a start (the picture skips instead), -2 the finder declines the data
  // (one thread).
  int starts = 0;
};

std::string case_name(const DecodeCase& c) {
  std::string n = std::string(c.fixture) + "_" + color_name(c.color);
  if (c.sign < 0) n += "_bottomup";
  if (c.pad) n += "_pad" + std::to_string(c.pad);
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << case_name(c); }

class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, MatchesReferenceWithinTheRegion) {
  const DecodeCase& c = GetParam();
  const std::vector<uint8_t> jpg = mkjpeg::fixture(c.fixture);
  JD_PROPERTIES probe;
  jdInit(&probe);
  probe.JPGBytes = jpg.data();
  probe.JPGSizeBytes = static_cast<int32_t>(jpg.size());
  ASSERT_EQ(jdRead(&probe, JD_BUFF_READPARAMS), JD_OK);
  jdFree(&probe);
  const bool cmyk_file = probe.JPGColor == JD_CMYK || probe.JPGColor == JD_YCCK;

  Dib dib = make_dib(probe.JPGWidth, c.sign * probe.JPGHeight, channels_of(c.color), c.pad);
  Result r = decode(jpg, dib, c.color);
  EXPECT_EQ(r.params_status, JD_OK);
  ASSERT_EQ(r.status, c.status) << jdErrorStr(r.status);
  EXPECT_EQ(r.warnings > 0, c.status > 0);
  EXPECT_EQ(first_difference(dib.buffer, expected_buffer(jpg, dib, c.color, cmyk_file), dib), "");
  if (c.color == JD_RGBA || c.color == JD_BGRA) {
    for (size_t i = 0; i < dib.region(); i += 4) ASSERT_EQ(dib.bytes()[i + 3], 255) << "pixel " << i / 4;
  }
}

// The banded read against the one-thread read of the same row, with forced threads and small
// bands so that even these small pictures are cut up, on odd and even boundaries, at every MCU
// row and in uneven bands: the same bytes, status and warning count, bands really ran wherever
// the picture allows them, and a sequential Huffman-coded picture without restart markers ran
// them as streams cut at the row starts found in its data.
TEST_P(DecodeTable, BandsGiveTheOneThreadBytes) {
  const DecodeCase& c = GetParam();
  const std::vector<uint8_t> jpg = mkjpeg::fixture(c.fixture);
  bool single_scan = false;  // and bands may run
  bool findable = false;     // and bands may start at found rows
  int width = 0, height = 0;
  ASSERT_TRUE(reference_header(jpg, [&](const jpeg_decompress_struct& h) {
    // Arithmetic-coded rows are never skipped: such pictures band only at restart markers.
    single_scan = !h.progressive_mode && h.comps_in_scan == h.num_components && (!h.arith_code || h.restart_interval > 0);
    findable = single_scan && !h.arith_code && h.restart_interval == 0;
    width = static_cast<int>(h.image_width);
    height = static_cast<int>(h.image_height);
  }));
  jdec_testing_set_bands(1, 0);
  Dib one = make_dib(width, c.sign * height, channels_of(c.color), c.pad);
  const Result want = decode(jpg, one, c.color);
  EXPECT_EQ(jdec_testing_last_bands(nullptr), 0);

  const int scale = height > 256 ? 16 : 1;  // a few dozen bands at most
  // Uneven bands: starts 1, 3, 4, 9, 10, 17 ... eighths of a scaled row apart.
  std::vector<int> uneven;
  for (int y = 8 * scale, step = 1; y < height; y += 8 * scale * step, step = step % 7 + 2) uneven.push_back(y);
  // stretches: the parallel walk's, for found streams (-1 the read's choice, 0 the one-thread finder).
  const struct {
    int threads, rows;
    bool uneven;
    int stretches;
  } splits[] = {{2, 0, false, -1}, {4, 0, false, -1}, {3, 8, false, -1}, {4, 5, false, 0}, {8, 16, false, -1},
                {5, 1, false, 0},  {6, 0, true, 0},   {4, 0, false, 3},  {8, 16, false, 7}, {6, 0, true, 5}};
  for (const auto& s : splits) {
    const int rows = s.rows * scale;
    const std::string split = std::to_string(s.threads) + " threads, " +
                              (s.uneven ? std::string("uneven bands") : "bands of " + std::to_string(rows) + " rows") +
                              (s.stretches >= 0 ? ", " + std::to_string(s.stretches) + " stretches" : "");
    jdec_testing_set_bands(s.threads, rows);
    jdec_testing_set_finder_stretches(s.stretches);
    if (s.uneven) jdec_testing_set_band_starts(uneven.data(), static_cast<int>(uneven.size()));
    Dib many = make_dib(width, c.sign * height, channels_of(c.color), c.pad);
    const Result got = decode(jpg, many, c.color);
    jdec_testing_set_band_starts(nullptr, 0);
    EXPECT_EQ(got.status, want.status) << split;
    EXPECT_EQ(got.warnings, want.warnings) << split;
    EXPECT_EQ(first_difference(many.buffer, one.buffer, many), "") << split;
    if (c.starts == -2) {
      EXPECT_EQ(jdec_testing_last_bands(nullptr), 0) << split;
    } else if (single_scan && want.status == JD_OK && height > std::max(rows, 16)) {
      EXPECT_GE(jdec_testing_last_bands(nullptr), 2) << split;
      // Automatic bands of a small picture may be too few for streams of their own.
      int synthetic = 0;
      const bool found = jdec_testing_last_found_streams(&synthetic);
      if (rows > 0 || s.uneven) {
        EXPECT_EQ(found, findable && c.starts >= 0) << split;
      }
      // A picture where only some starts need a synthetic row may meet none of them in a few bands.
      if (found && (c.starts == 0 || rows > 0)) {
        EXPECT_EQ(synthetic > 0, c.starts == 1) << split;
      }
      // Forced stretches run where the data holds a few for each (the walk takes fewer, or
      // none, on a short scan).
      if (found && s.stretches >= 2 && jpg.size() > 64 * 4 * static_cast<size_t>(s.stretches)) {
        EXPECT_GE(jdec_testing_last_stretches(), 2) << split;
      }
    }
  }
  jdec_testing_set_bands(0, 0);
  jdec_testing_set_finder_stretches(-1);
}

const DecodeCase kDecodeCases[] = {
    {"card-640x480", JD_RGBA, JD_OK},
    {"card-640x480", JD_BGRA, JD_OK},
    {"card-640x480", JD_RGB, JD_OK},
    {"card-640x480", JD_BGR, JD_OK},
    {"card-640x480", JD_YCBCR, JD_OK},
    {"card-640x480", JD_GRAYSCALE, JD_OK},
    {"card-640x480", JD_RGBA, JD_OK, -1},
    {"card-640x480", JD_RGB, JD_OK, 1, 3},
    {"card-640x480", JD_BGR, JD_OK, -1, 1},
    {"card-1920x1080", JD_RGBA, JD_OK},
    {"s444-96x64", JD_RGBA, JD_OK},
    {"s422-96x64", JD_RGBA, JD_OK},
    {"s440-96x64", JD_RGBA, JD_OK},
    {"s411-96x64", JD_RGBA, JD_OK},
    {"s410-96x64", JD_RGBA, JD_OK},
    {"s311-99x61", JD_RGBA, JD_OK},
    {"mixed-101x67", JD_RGBA, JD_OK},
    {"mixed-101x67", JD_RGB, JD_OK, -1, 2},
    {"progressive-96x64", JD_RGBA, JD_OK},
    {"arith-96x64", JD_RGBA, JD_OK},
    {"arith-progressive-96x64", JD_RGBA, JD_OK},
    {"restart-96x64", JD_RGBA, JD_OK},
    {"gray-96x64", JD_RGBA, JD_OK},
    {"gray-96x64", JD_GRAYSCALE, JD_OK, 1, 3},
    {"rgb-96x64", JD_RGBA, JD_OK},
    {"rgb-96x64", JD_GRAYSCALE, JD_OK},
    {"cmyk-96x64", JD_RGBA, JD_OK},
    {"cmyk-96x64", JD_BGR, JD_OK, -1, 1},
    {"cmyk-96x64", JD_CMYK, JD_OK},
    {"ycck-96x64", JD_BGRA, JD_OK},
    {"ycck-96x64", JD_RGB, JD_OK},
    {"tiny-1x1", JD_RGBA, JD_OK},
    {"tiny-1x1", JD_RGB, JD_OK, -1, 1},
    {"odd-17x9", JD_RGBA, JD_OK},
    {"odd-17x9", JD_BGR, JD_OK, 1, 1},
    {"tall-1x1000", JD_RGBA, JD_OK},
    {"noise-64x64", JD_BGRA, JD_OK},
    {"truncated-half", JD_RGBA, JD_WARN_TRUNCATED},
    {"truncated-progressive", JD_RGBA, JD_WARN_TRUNCATED},
    {"corrupt-restart", JD_RGB, JD_WARN_CORRUPT},
    {"sof-after-scan", JD_RGBA, JD_WARN_CORRUPT},
    {"corrupt-scan", JD_RGBA, JD_WARN_CORRUPT},
    {"corrupt-scan", JD_BGR, JD_WARN_CORRUPT, -1, 3},
    // Within the work budget: large flat pictures, a photo's usual progression, a truncated
    // photo, and a picture whose repeated scans come as close to the budget as they may.
    {"flat-progressive-4096", JD_RGBA, JD_OK},
    {"flat-arith-1024", JD_RGBA, JD_OK},
    {"flat-arith-progressive-4096", JD_RGBA, JD_OK},
    {"progressive-1920x1080", JD_RGBA, JD_OK},
    {"truncated-progressive-1920x1080", JD_RGBA, JD_WARN_TRUNCATED},
    {"budget-inside-4096", JD_GRAYSCALE, JD_WARN_CORRUPT},
    {"scan-markers-in-comment", JD_RGBA, JD_OK},
    // Bytes between the scan and the end marker, which the engine passes over without a warning
    // and the finder takes for damage.
    {"junk-after-scan-640x480", JD_RGBA, JD_OK, 1, 0, -2},
    // A DC predictor past both ends of the int range, which the engine keeps to 16 bits.
    {"dc-wrap-2048x4096", JD_GRAYSCALE, JD_OK, 1, 0, 1},
    // DC tables without the sizes the band starts' absolute values need.
    {"dc-sizes-gray-256x256", JD_GRAYSCALE, JD_OK, 1, 0, 1},
    {"dc-sizes-420-256x256", JD_RGBA, JD_OK, 1, 0, 1},
    {"dc-sizes-420-256x256", JD_BGR, JD_OK, -1, 1, 1},
    {"dc-sizes-no-eob-256x256", JD_GRAYSCALE, JD_OK, 1, 0, -1},
};

INSTANTIATE_TEST_SUITE_P(Jdec, DecodeTable, testing::ValuesIn(kDecodeCases),
                         [](const testing::TestParamInfo<DecodeCase>& i) { return case_name(i.param); });

// ---- Pictures whose pixels are known without a reference ----

TEST(JdecPixels, PureRedRgbFileIsExact) {
  const std::vector<uint8_t> jpg = mkjpeg::fixture("red-320x200-rgb");
  Dib dib = make_dib(320, 200, 4, 0);
  ASSERT_EQ(decode(jpg, dib, JD_BGRA).status, JD_OK);
  for (size_t i = 0; i < dib.region(); i += 4) {
    uint32_t v;
    std::memcpy(&v, dib.bytes() + i, 4);
    ASSERT_EQ(v, 0xFFFF0000u) << "pixel " << i / 4;  // 0xAARRGGBB, little-endian bytes B G R A
  }
}

TEST(JdecPixels, PureRedThroughYCbCrIsNearlyExact) {
  const std::vector<uint8_t> jpg = mkjpeg::fixture("red-320x200");
  Dib dib = make_dib(320, 200, 3, 0);
  ASSERT_EQ(decode(jpg, dib, JD_RGB).status, JD_OK);
  for (size_t i = 0; i < dib.region(); i += 3) {
    ASSERT_EQ(dib.bytes()[i], 254) << "pixel " << i / 3;
    ASSERT_EQ(dib.bytes()[i + 1], 0) << "pixel " << i / 3;
    ASSERT_EQ(dib.bytes()[i + 2], 0) << "pixel " << i / 3;
  }
}

TEST(JdecPixels, GreyFileExpandsToEqualChannels) {
  const std::vector<uint8_t> jpg = mkjpeg::fixture("gray-96x64");
  Dib dib = make_dib(96, 64, 4, 0);
  ASSERT_EQ(decode(jpg, dib, JD_RGBA).status, JD_OK);
  for (size_t i = 0; i < dib.region(); i += 4) {
    ASSERT_EQ(dib.bytes()[i], dib.bytes()[i + 1]) << "pixel " << i / 4;
    ASSERT_EQ(dib.bytes()[i], dib.bytes()[i + 2]) << "pixel " << i / 4;
  }
}

TEST(JdecPixels, TruncatedFileKeepsTheTopAndGreysTheRest) {
  const std::vector<uint8_t> whole = mkjpeg::fixture("card-320x200");
  Dib full = make_dib(320, 200, 3, 0), part = make_dib(320, 200, 3, 0);
  ASSERT_EQ(decode(whole, full, JD_RGB).status, JD_OK);
  Result r = decode(mkjpeg::truncate_at(whole, 0.5), part, JD_RGB);
  ASSERT_EQ(r.status, JD_WARN_TRUNCATED);
  EXPECT_GT(r.warnings, 0);
  const size_t row = part.stride();
  EXPECT_EQ(std::memcmp(full.bytes(), part.bytes(), 16 * row), 0) << "the first MCU row differs";
  for (size_t i = part.region() - row; i < part.region(); i++)
    ASSERT_EQ(part.bytes()[i], 128) << "last row byte " << i % row;
}

// A progressive file cut after its first scans: every row comes from the scans read, so the last
// row is neither grey nor far from the whole file's.
TEST(JdecPixels, TruncatedProgressiveFileGivesTheWholePicture) {
  mkjpeg::EncodeOptions o;
  o.progressive = true;
  const std::vector<uint8_t> whole = mkjpeg::encode_jpeg(mkjpeg::test_card(320, 200), o);
  Dib full = make_dib(320, 200, 3, 0), part = make_dib(320, 200, 3, 0);
  ASSERT_EQ(decode(whole, full, JD_RGB).status, JD_OK);
  const Result r = decode(mkjpeg::truncate_at(whole, 0.6), part, JD_RGB);
  ASSERT_EQ(r.status, JD_WARN_TRUNCATED);
  EXPECT_GT(r.warnings, 0);
  const size_t row = part.stride();
  long grey = 0, off = 0;
  for (size_t i = part.region() - row; i < part.region(); i++) {
    grey += std::abs(part.bytes()[i] - 128);
    off += std::abs(part.bytes()[i] - full.bytes()[i]);
  }
  EXPECT_LT(off * 4, grey) << "the last row is grey, or far from the whole file's";
}

// The colour model in JPGColor before READWHOLEIMAGE is a hint that changes nothing: the same
// bytes whatever it holds.
TEST(JdecPixels, TheColourHintChangesNothing) {
  for (const char* fixture : {"s422-96x64", "gray-96x64", "cmyk-96x64"}) {
    const std::vector<uint8_t> jpg = mkjpeg::fixture(fixture);
    std::vector<std::vector<uint8_t>> outputs;
    for (const int32_t hint :
         {int32_t{-1}, int32_t{JD_UNKNOWN}, int32_t{JD_GRAYSCALE}, int32_t{JD_RGB},
          int32_t{JD_YCBCR}, int32_t{JD_CMYK}, int32_t{JD_YCCK}, int32_t{1000}}) {
      Dib dib = make_dib(96, 64, 4, 0);
      JD_PROPERTIES p;
      jdInit(&p);
      p.JPGBytes = jpg.data();
      p.JPGSizeBytes = static_cast<int32_t>(jpg.size());
      ASSERT_EQ(jdRead(&p, JD_BUFF_READPARAMS), JD_OK) << fixture;
      p.JPGColor = hint;
      p.DIBBytes = dib.bytes();
      p.DIBWidth = 96;
      p.DIBHeight = 64;
      p.DIBChannels = 4;
      p.DIBColor = JD_RGBA;
      EXPECT_EQ(jdRead(&p, JD_BUFF_READWHOLEIMAGE), JD_OK) << fixture << ", hint " << hint;
      EXPECT_EQ(jdFree(&p), JD_OK);
      outputs.push_back(dib.buffer);
    }
    for (size_t i = 1; i < outputs.size(); i++)
      EXPECT_TRUE(outputs[i] == outputs[0]) << fixture << ", hint " << i;
  }
}

// ---- Failures: each its own status, nothing written ----

struct FailCase {
  const char* name;
  std::vector<uint8_t> (*make)();
  int32_t params_status;
  int32_t status;
};

const FailCase kFailCases[] = {
    {"not_jpeg", [] { return mkjpeg::fixture("not-jpeg"); }, JD_ERR_NOT_JPEG, JD_ERR_NOT_JPEG},
    {"one_byte", [] { return std::vector<uint8_t>{0xFF}; }, JD_ERR_NOT_JPEG, JD_ERR_NOT_JPEG},
    {"soi_only", [] { return std::vector<uint8_t>{0xFF, 0xD8}; }, JD_ERR_TRUNCATED, JD_ERR_TRUNCATED},
    {"truncated_before_scan", [] { return mkjpeg::fixture("truncated-header"); }, JD_ERR_TRUNCATED,
     JD_ERR_TRUNCATED},
    {"truncated_in_sof", [] {
       std::vector<uint8_t> j = mkjpeg::fixture("odd-17x9");
       j.resize(static_cast<size_t>(mkjpeg::find_marker(j, 0xC0)) + 6);
       return j;
     }, JD_ERR_TRUNCATED, JD_ERR_TRUNCATED},
    {"precision_12", [] { return mkjpeg::fixture("precision12"); }, JD_ERR_PRECISION, JD_ERR_PRECISION},
    {"sof1_precision_12", [] {
       std::vector<uint8_t> j = mkjpeg::set_precision(mkjpeg::fixture("odd-17x9"), 12);
       j[static_cast<size_t>(mkjpeg::find_marker(j, 0xC0)) + 1] = 0xC1;
       return j;
     }, JD_ERR_PRECISION, JD_ERR_PRECISION},
    {"dimensions_65500", [] { return mkjpeg::fixture("huge-65500x65500"); }, JD_ERR_TOO_LARGE,
     JD_ERR_TOO_LARGE},
    // Each side at most 65500: one more is too large; at 65500 only the work budget refuses it.
    {"width_65501", [] { return mkjpeg::set_dimensions(mkjpeg::fixture("odd-17x9"), 65501, 9); },
     JD_ERR_TOO_LARGE, JD_ERR_TOO_LARGE},
    {"height_65501", [] { return mkjpeg::set_dimensions(mkjpeg::fixture("odd-17x9"), 17, 65501); },
     JD_ERR_TOO_LARGE, JD_ERR_TOO_LARGE},
    {"width_65500", [] { return mkjpeg::set_dimensions(mkjpeg::fixture("odd-17x9"), 65500, 9); },
     JD_ERR_TOO_MUCH_WORK, JD_ERR_TOO_MUCH_WORK},
    {"dimensions_20000x20000", [] { return mkjpeg::set_dimensions(mkjpeg::fixture("odd-17x9"), 20000, 20000); },
     JD_ERR_TOO_LARGE, JD_ERR_TOO_LARGE},
    {"zero_width", [] { return mkjpeg::set_dimensions(mkjpeg::fixture("odd-17x9"), 0, 9); }, JD_ERR_CORRUPT,
     JD_ERR_CORRUPT},
    {"lossless_sof3", [] {
       std::vector<uint8_t> j = mkjpeg::fixture("odd-17x9");
       j[static_cast<size_t>(mkjpeg::find_marker(j, 0xC0)) + 1] = 0xC3;
       return j;
     }, JD_ERR_UNSUPPORTED, JD_ERR_UNSUPPORTED},
    {"too_many_scans", [] { return mkjpeg::fixture("many-scans"); }, JD_ERR_TOO_MANY_SCANS,
     JD_ERR_TOO_MANY_SCANS},
    // Out of proportion to their size: refused by the header read, before any decoding.
    {"bomb_huffman_500_scans", [] { return mkjpeg::fixture("bomb-huffman-4096-500"); }, JD_ERR_TOO_MUCH_WORK,
     JD_ERR_TOO_MUCH_WORK},
    {"bomb_arith_500_scans", [] { return mkjpeg::fixture("bomb-arith-4096-500"); }, JD_ERR_TOO_MUCH_WORK,
     JD_ERR_TOO_MUCH_WORK},
    {"bomb_claims_8191x32768", [] { return mkjpeg::fixture("bomb-claims-8191x32768"); }, JD_ERR_TOO_MUCH_WORK,
     JD_ERR_TOO_MUCH_WORK},
    {"bomb_arith_claims_16384x16384", [] { return mkjpeg::fixture("bomb-arith-claims-16384x16384"); },
     JD_ERR_TOO_MUCH_WORK, JD_ERR_TOO_MUCH_WORK},
    {"budget_outside_4096", [] { return mkjpeg::fixture("budget-outside-4096"); }, JD_ERR_TOO_MUCH_WORK,
     JD_ERR_TOO_MUCH_WORK},
    // A whole, flat 4096 x 4096 picture in 215 bytes of arithmetic coding: 200,000 times smaller
    // than its pixels, beyond the budget.
    {"arith_flat_4096_in_215_bytes", [] { return mkjpeg::fixture("bomb-arith-flat-4096"); }, JD_ERR_TOO_MUCH_WORK,
     JD_ERR_TOO_MUCH_WORK},
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class FailTable : public testing::TestWithParam<FailCase> {};

TEST_P(FailTable, StatusAndNoWrite) {
  const FailCase& c = GetParam();
  const std::vector<uint8_t> jpg = c.make();
  Dib dib = make_dib(16, 16, 4, 0);
  Result r = decode(jpg, dib, JD_RGBA);
  EXPECT_EQ(r.params_status, c.params_status) << jdErrorStr(r.params_status);
  EXPECT_EQ(r.status, c.status) << jdErrorStr(r.status);
  EXPECT_EQ(first_difference(dib.buffer, std::vector<uint8_t>(dib.buffer.size(), kFill), dib), "");
  if (c.params_status != JD_OK) {
    // Nothing for a caller to allocate a picture by.
    EXPECT_EQ(r.props.JPGWidth, 0);
    EXPECT_EQ(r.props.JPGHeight, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Jdec, FailTable, testing::ValuesIn(kFailCases),
                         [](const testing::TestParamInfo<FailCase>& i) { return std::string(i.param.name); });

TEST(JdecInput, NullOrEmptyBuffer) {
  static const uint8_t byte = 0xFF;
  const struct {
    const uint8_t* bytes;
    int32_t size;
  } cases[] = {{nullptr, 100}, {&byte, 0}, {&byte, -5}, {nullptr, 0}};
  for (const auto& c : cases) {
    JD_PROPERTIES p;
    jdInit(&p);
    p.JPGBytes = c.bytes;
    p.JPGSizeBytes = c.size;
    EXPECT_EQ(jdRead(&p, JD_BUFF_READPARAMS), JD_ERR_NO_INPUT) << "size " << c.size;
    EXPECT_EQ(jdRead(&p, JD_BUFF_READWHOLEIMAGE), JD_ERR_NO_INPUT) << "size " << c.size;
    EXPECT_EQ(jdFree(&p), JD_OK);
  }
}

// DIB fields that do not fit the picture (17 x 9) or the colour: refused before a byte is written.
TEST(JdecDib, RefusedFieldsWriteNothing) {
  const std::vector<uint8_t> ycc = mkjpeg::fixture("odd-17x9");
  const std::vector<uint8_t> cmyk = mkjpeg::fixture("cmyk-96x64");
  const struct {
    const char* name;
    const std::vector<uint8_t>* jpg;
    int32_t width, height, channels, color, pad;
    bool null_bytes;
    int32_t status;
  } cases[] = {
      {"width+1", &ycc, 18, 9, 4, JD_RGBA, 0, false, JD_ERR_BAD_DIB},
      {"width-1", &ycc, 16, 9, 4, JD_RGBA, 0, false, JD_ERR_BAD_DIB},
      {"height+1", &ycc, 17, 10, 4, JD_RGBA, 0, false, JD_ERR_BAD_DIB},
      {"height-1 bottom-up", &ycc, 17, -8, 4, JD_RGBA, 0, false, JD_ERR_BAD_DIB},
      {"height 0", &ycc, 17, 0, 4, JD_RGBA, 0, false, JD_ERR_BAD_DIB},
      {"height INT32_MIN", &ycc, 17, INT32_MIN, 4, JD_RGBA, 0, false, JD_ERR_BAD_DIB},
      {"3 channels for RGBA", &ycc, 17, 9, 3, JD_RGBA, 1, false, JD_ERR_BAD_DIB},
      {"4 channels for RGB", &ycc, 17, 9, 4, JD_RGB, 0, false, JD_ERR_BAD_DIB},
      {"3 channels for grey", &ycc, 17, 9, 3, JD_GRAYSCALE, 0, false, JD_ERR_BAD_DIB},
      {"negative pad", &ycc, 17, 9, 4, JD_RGBA, -1, false, JD_ERR_BAD_DIB},
      {"null DIBBytes", &ycc, 17, 9, 4, JD_RGBA, 0, true, JD_ERR_BAD_DIB},
      {"DIBColor unknown", &ycc, 17, 9, 4, JD_UNKNOWN, 0, false, JD_ERR_BAD_CONVERSION},
      {"DIBColor 99", &ycc, 17, 9, 4, 99, 0, false, JD_ERR_BAD_CONVERSION},
      {"DIBColor YCCK", &ycc, 17, 9, 4, JD_YCCK, 0, false, JD_ERR_BAD_CONVERSION},
      {"YCbCr to CMYK", &ycc, 17, 9, 4, JD_CMYK, 0, false, JD_ERR_BAD_CONVERSION},
      {"CMYK to grey", &cmyk, 96, 64, 1, JD_GRAYSCALE, 0, false, JD_ERR_BAD_CONVERSION},
  };
  for (const auto& c : cases) {
    // Room for the largest picture here in RGBA with a few bytes of pad a row, so a write
    // anywhere shows.
    Dib dib = make_dib(96, 64, 4, 4);
    JD_PROPERTIES p;
    jdInit(&p);
    p.JPGBytes = c.jpg->data();
    p.JPGSizeBytes = static_cast<int32_t>(c.jpg->size());
    EXPECT_EQ(jdRead(&p, JD_BUFF_READPARAMS), JD_OK) << c.name;
    p.DIBBytes = c.null_bytes ? nullptr : dib.bytes();
    p.DIBWidth = c.width;
    p.DIBHeight = c.height;
    p.DIBChannels = c.channels;
    p.DIBColor = c.color;
    p.DIBPadBytes = c.pad;
    EXPECT_EQ(jdRead(&p, JD_BUFF_READWHOLEIMAGE), c.status) << c.name;
    for (size_t i = 0; i < dib.buffer.size(); i++) ASSERT_EQ(dib.buffer[i], kFill) << c.name << ": byte " << i;
    EXPECT_EQ(jdFree(&p), JD_OK) << c.name;
  }
}

// A 16384 x 16384 progressive file fits the pixel cap but its coefficients (1.5 GiB for 4:4:4)
// do not fit the engine's working memory: refused at the start, before a row is written. APP15
// segments after SOI give it the size the work budget asks of such a picture.
TEST(JdecLimits, ProgressiveBeyondWorkingMemory) {
  mkjpeg::EncodeOptions o;
  o.progressive = true;
  o.sampling = mkjpeg::sampling_444();
  std::vector<uint8_t> jpg = mkjpeg::set_dimensions(mkjpeg::encode_jpeg(mkjpeg::gradient(16, 16), o), 16384, 16384);
  std::vector<uint8_t> app = {0xFF, 0xEF, 0xFF, 0xFF};
  app.resize(2 + 0xFFFF, 0);
  for (int i = 0; i < 26; i++) jpg.insert(jpg.begin() + 2, app.begin(), app.end());
  const size_t size = size_t{16384} * 16384;
  uint8_t* dib = static_cast<uint8_t*>(std::calloc(size, 1));  // fresh pages, never touched
  ASSERT_NE(dib, nullptr);
  JD_PROPERTIES p;
  jdInit(&p);
  p.JPGBytes = jpg.data();
  p.JPGSizeBytes = static_cast<int32_t>(jpg.size());
  EXPECT_EQ(jdRead(&p, JD_BUFF_READPARAMS), JD_OK);
  p.DIBBytes = dib;
  p.DIBWidth = p.DIBHeight = 16384;
  p.DIBChannels = 1;
  p.DIBColor = JD_GRAYSCALE;
  EXPECT_EQ(jdRead(&p, JD_BUFF_READWHOLEIMAGE), JD_ERR_NO_MEMORY);
  EXPECT_EQ(dib[0], 0);
  EXPECT_EQ(jdFree(&p), JD_OK);
  std::free(dib);
}

// ---- The record ----

TEST(JdecRecord, MisuseGetsItsOwnStatus) {
  EXPECT_EQ(jdInit(nullptr), JD_ERR_NULL_RECORD);
  EXPECT_EQ(jdRead(nullptr, JD_BUFF_READPARAMS), JD_ERR_NULL_RECORD);
  EXPECT_EQ(jdFree(nullptr), JD_ERR_NULL_RECORD);
  EXPECT_EQ(jdWrite(nullptr, 1), JD_ERR_NULL_RECORD);

  JD_PROPERTIES raw;
  std::memset(&raw, 0, sizeof raw);
  EXPECT_EQ(jdRead(&raw, JD_BUFF_READPARAMS), JD_ERR_NOT_INITIALISED);
  EXPECT_EQ(jdFree(&raw), JD_ERR_NOT_INITIALISED);

  JD_PROPERTIES p;
  std::memset(&p, 0x5A, sizeof p);
  ASSERT_EQ(jdInit(&p), JD_OK);
  EXPECT_EQ(p.Size, sizeof p);
  EXPECT_EQ(p.Private, nullptr);
  EXPECT_EQ(p.JPGBytes, nullptr);
  EXPECT_EQ(p.DIBBytes, nullptr);
  EXPECT_EQ(p.JPGWidth, 0);
  const std::vector<uint8_t> jpg = mkjpeg::fixture("odd-17x9");
  p.JPGBytes = jpg.data();
  p.JPGSizeBytes = static_cast<int32_t>(jpg.size());
  for (int32_t op : {0, 2, 4, -1, INT32_MAX}) EXPECT_EQ(jdRead(&p, op), JD_ERR_BAD_OPERATION) << op;
  EXPECT_EQ(jdWrite(&p, JD_BUFF_READWHOLEIMAGE), JD_ERR_NOT_SUPPORTED);
  EXPECT_EQ(jdFree(&p), JD_OK);
}

TEST(JdecRecord, ParamsDescribeTheFile) {
  const struct {
    const char* fixture;
    int32_t width, height, channels, color;
  } cases[] = {
      {"card-640x480", 640, 480, 3, JD_YCBCR}, {"gray-96x64", 96, 64, 1, JD_GRAYSCALE},
      {"rgb-96x64", 96, 64, 3, JD_RGB},        {"cmyk-96x64", 96, 64, 4, JD_CMYK},
      {"ycck-96x64", 96, 64, 4, JD_YCCK},      {"tall-1x1000", 1, 1000, 3, JD_YCBCR},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> jpg = mkjpeg::fixture(c.fixture);
    JD_PROPERTIES p;
    jdInit(&p);
    p.JPGBytes = jpg.data();
    p.JPGSizeBytes = static_cast<int32_t>(jpg.size());
    EXPECT_EQ(jdRead(&p, JD_BUFF_READPARAMS), JD_OK) << c.fixture;
    EXPECT_EQ(p.JPGWidth, c.width) << c.fixture;
    EXPECT_EQ(p.JPGHeight, c.height) << c.fixture;
    EXPECT_EQ(p.JPGChannels, c.channels) << c.fixture;
    EXPECT_EQ(p.JPGColor, c.color) << c.fixture;
    jdFree(&p);
  }
}

// READWHOLEIMAGE without READPARAMS, after READPARAMS of another picture, twice, and after a
// failure, all on one record; jdFree twice.
TEST(JdecRecord, WholeImageReadsWhateverTheRecordHolds) {
  const std::vector<uint8_t> a = mkjpeg::fixture("odd-17x9");
  const std::vector<uint8_t> b = mkjpeg::fixture("s422-96x64");
  const std::vector<uint8_t> bad = mkjpeg::fixture("not-jpeg");
  Dib dib = make_dib(96, 64, 4, 0);
  const std::vector<uint8_t> want = expected_buffer(b, dib, JD_RGBA, false);

  JD_PROPERTIES p;
  jdInit(&p);
  p.DIBBytes = dib.bytes();
  p.DIBWidth = 96;
  p.DIBHeight = 64;
  p.DIBChannels = 4;
  p.DIBColor = JD_RGBA;

  p.JPGBytes = b.data();
  p.JPGSizeBytes = static_cast<int32_t>(b.size());
  EXPECT_EQ(jdRead(&p, JD_BUFF_READWHOLEIMAGE), JD_OK);
  EXPECT_EQ(first_difference(dib.buffer, want, dib), "") << "without READPARAMS";

  std::fill(dib.buffer.begin(), dib.buffer.end(), kFill);
  p.JPGBytes = a.data();
  p.JPGSizeBytes = static_cast<int32_t>(a.size());
  EXPECT_EQ(jdRead(&p, JD_BUFF_READPARAMS), JD_OK);
  EXPECT_EQ(p.JPGWidth, 17);
  p.JPGBytes = b.data();
  p.JPGSizeBytes = static_cast<int32_t>(b.size());
  EXPECT_EQ(jdRead(&p, JD_BUFF_READWHOLEIMAGE), JD_OK);
  EXPECT_EQ(first_difference(dib.buffer, want, dib), "") << "after another picture's READPARAMS";

  std::fill(dib.buffer.begin(), dib.buffer.end(), kFill);
  EXPECT_EQ(jdRead(&p, JD_BUFF_READWHOLEIMAGE), JD_OK);
  EXPECT_EQ(first_difference(dib.buffer, want, dib), "") << "a second time";

  p.JPGBytes = bad.data();
  p.JPGSizeBytes = static_cast<int32_t>(bad.size());
  EXPECT_EQ(jdRead(&p, JD_BUFF_READWHOLEIMAGE), JD_ERR_NOT_JPEG);
  std::fill(dib.buffer.begin(), dib.buffer.end(), kFill);
  p.JPGBytes = b.data();
  p.JPGSizeBytes = static_cast<int32_t>(b.size());
  EXPECT_EQ(jdRead(&p, JD_BUFF_READPARAMS), JD_OK);
  EXPECT_EQ(jdRead(&p, JD_BUFF_READWHOLEIMAGE), JD_OK);
  EXPECT_EQ(first_difference(dib.buffer, want, dib), "") << "after a failure";

  EXPECT_EQ(jdRead(&p, JD_BUFF_READPARAMS), JD_OK);  // holds a started header
  EXPECT_EQ(jdFree(&p), JD_OK);
  EXPECT_EQ(p.Private, nullptr);
  EXPECT_EQ(jdFree(&p), JD_OK);
}

// A file whose first scan comes before any Huffman table (the engine's standard ones apply) and
// that defines one later, found by the fuzzer: decoded again on the same record it gives the same
// pixels as libjpeg-turbo's own decode, not ones made with the table the last decode left behind.
TEST(JdecRecord, AnotherReadStartsFromNoTables) {
  FILE* f = std::fopen(FUZZ_REGRESSIONS "/table-before-dht.jpg", "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> jpg(4096);
  jpg.resize(std::fread(jpg.data(), 1, jpg.size(), f));
  std::fclose(f);
  JD_PROPERTIES p;
  jdInit(&p);
  p.JPGBytes = jpg.data();
  p.JPGSizeBytes = static_cast<int32_t>(jpg.size());
  ASSERT_EQ(jdRead(&p, JD_BUFF_READPARAMS), JD_OK);
  Dib dib = make_dib(p.JPGWidth, p.JPGHeight, 4, 0);
  const std::vector<uint8_t> want = expected_buffer(jpg, dib, JD_RGBA, false);
  p.DIBBytes = dib.bytes();
  p.DIBWidth = dib.width;
  p.DIBHeight = dib.height;
  p.DIBChannels = 4;
  p.DIBColor = JD_RGBA;
  for (int read = 1; read <= 2; read++) {
    std::fill(dib.buffer.begin(), dib.buffer.end(), kFill);
    EXPECT_EQ(jdRead(&p, JD_BUFF_READWHOLEIMAGE), JD_WARN_TRUNCATED) << "read " << read;
    EXPECT_EQ(first_difference(dib.buffer, want, dib), "") << "read " << read;
  }
  EXPECT_EQ(jdFree(&p), JD_OK);
}

// Records whose Private is not their own live state: a copy, a stale copy, a moved record,
// garbage and forged pointers. The library follows none of them (ASan would see it) and each
// gets JD_ERR_NOT_INITIALISED, while the record that owns the state still works.
TEST(JdecRecord, ForeignStatesAreNeverFollowed) {
  const std::vector<uint8_t> jpg = mkjpeg::fixture("odd-17x9");
  static unsigned char junk[sizeof(JD_PROPERTIES) * 4];
  std::memset(junk, 0xA5, sizeof junk);
  const struct {
    const char* name;
    bool free_owner_first;  // jdFree the owner before the victim is tried
    void (*forge)(const JD_PROPERTIES& owner, JD_PROPERTIES& victim);
  } cases[] = {
      {"copy of a live record", false, [](const JD_PROPERTIES& o, JD_PROPERTIES& v) { v = o; }},
      {"copy of a freed record", true, [](const JD_PROPERTIES& o, JD_PROPERTIES& v) { v = o; }},
      {"record moved elsewhere", false,
       [](const JD_PROPERTIES& o, JD_PROPERTIES& v) { std::memcpy(&v, &o, sizeof v); }},
      {"filled with 0xA5, valid Size", false,
       [](const JD_PROPERTIES&, JD_PROPERTIES& v) {
         std::memset(&v, 0xA5, sizeof v);
         v.Size = sizeof v;
       }},
      {"Private at other memory", false,
       [](const JD_PROPERTIES& o, JD_PROPERTIES& v) {
         v = o;
         v.Private = junk + 8;
       }},
      {"Private of a released state", true,
       [](const JD_PROPERTIES&, JD_PROPERTIES&) {}},  // the victim keeps the owner's old pointer
  };
  for (const auto& c : cases) {
    JD_PROPERTIES owner, victim;
    jdInit(&owner);
    owner.JPGBytes = jpg.data();
    owner.JPGSizeBytes = static_cast<int32_t>(jpg.size());
    ASSERT_EQ(jdRead(&owner, JD_BUFF_READPARAMS), JD_OK) << c.name;
    jdInit(&victim);
    victim.JPGBytes = jpg.data();
    victim.JPGSizeBytes = static_cast<int32_t>(jpg.size());
    victim.Private = owner.Private;
    c.forge(owner, victim);
    if (c.free_owner_first) {
      EXPECT_EQ(jdFree(&owner), JD_OK) << c.name;
    }
    EXPECT_EQ(jdRead(&victim, JD_BUFF_READPARAMS), JD_ERR_NOT_INITIALISED) << c.name;
    EXPECT_EQ(jdRead(&victim, JD_BUFF_READWHOLEIMAGE), JD_ERR_NOT_INITIALISED) << c.name;
    EXPECT_EQ(jdFree(&victim), JD_ERR_NOT_INITIALISED) << c.name;
    EXPECT_EQ(jdInit(&victim), JD_OK) << c.name;  // releases nothing of the owner's
    if (!c.free_owner_first) {
      Dib dib = make_dib(17, 9, 4, 0);
      owner.DIBBytes = dib.bytes();
      owner.DIBWidth = 17;
      owner.DIBHeight = 9;
      owner.DIBChannels = 4;
      owner.DIBColor = JD_RGBA;
      EXPECT_EQ(jdRead(&owner, JD_BUFF_READWHOLEIMAGE), JD_OK) << c.name << ": the owner";
      EXPECT_EQ(jdFree(&owner), JD_OK) << c.name;
    }
  }
}

// jdInit releases the state kept under the record's address whatever the record holds now (it
// never reads it; LeakSanitizer fails the suite if a state is left behind), and the old pointer
// is no longer live.
TEST(JdecRecord, InitReleasesTheStateByTheRecordsAddress) {
  const std::vector<uint8_t> jpg = mkjpeg::fixture("progressive-96x64");
  const struct {
    const char* name;
    void (*overwrite)(JD_PROPERTIES& p);
  } cases[] = {
      {"record as jdRead left it", [](JD_PROPERTIES&) {}},
      {"Private null", [](JD_PROPERTIES& p) { p.Private = nullptr; }},
      {"whole record overwritten", [](JD_PROPERTIES& p) { std::memset(&p, 0x5A, sizeof p); }},
  };
  for (const auto& c : cases) {
    JD_PROPERTIES p;
    jdInit(&p);
    p.JPGBytes = jpg.data();
    p.JPGSizeBytes = static_cast<int32_t>(jpg.size());
    ASSERT_EQ(jdRead(&p, JD_BUFF_READPARAMS), JD_OK) << c.name;
    void* const old = p.Private;
    ASSERT_NE(old, nullptr) << c.name;
    c.overwrite(p);
    EXPECT_EQ(jdInit(&p), JD_OK) << c.name;
    EXPECT_EQ(p.Private, nullptr) << c.name;
    EXPECT_EQ(p.Size, sizeof p) << c.name;
    p.Private = old;
    p.JPGBytes = jpg.data();
    p.JPGSizeBytes = static_cast<int32_t>(jpg.size());
    EXPECT_EQ(jdRead(&p, JD_BUFF_READPARAMS), JD_ERR_NOT_INITIALISED) << c.name;
    EXPECT_EQ(jdInit(&p), JD_OK) << c.name;
  }
}

// A record whose Private was cleared while its address still keeps a state (a record that was
// moved away, another one set up here by hand): jdRead makes it a new state and releases the
// old one (LeakSanitizer), and the copy that moved away is never followed.
TEST(JdecRecord, ReadReplacesAStateLeftAtItsAddress) {
  const std::vector<uint8_t> jpg = mkjpeg::fixture("odd-17x9");
  JD_PROPERTIES p;
  jdInit(&p);
  p.JPGBytes = jpg.data();
  p.JPGSizeBytes = static_cast<int32_t>(jpg.size());
  ASSERT_EQ(jdRead(&p, JD_BUFF_READPARAMS), JD_OK);
  JD_PROPERTIES moved;
  std::memcpy(&moved, &p, sizeof p);
  p.Private = nullptr;
  EXPECT_EQ(jdRead(&p, JD_BUFF_READPARAMS), JD_OK);
  EXPECT_NE(p.Private, nullptr);
  EXPECT_EQ(jdRead(&moved, JD_BUFF_READPARAMS), JD_ERR_NOT_INITIALISED);
  EXPECT_EQ(jdFree(&p), JD_OK);
  EXPECT_EQ(jdFree(&moved), JD_ERR_NOT_INITIALISED);
}

// Every other call on a record whose jdRead is under way, from another thread, gets JD_ERR_BUSY
// and leaves the record as it was; the read then completes as if nothing had happened. The read
// is held inside the library (after it has marked the record busy) by a test hook.
TEST(JdecRecord, ARecordInUseIsRefused) {
  const std::vector<uint8_t> jpg = mkjpeg::fixture("s422-96x64");
  Dib dib = make_dib(96, 64, 4, 0);
  const std::vector<uint8_t> want = expected_buffer(jpg, dib, JD_RGBA, false);
  for (const bool params_first : {true, false}) {
    SCOPED_TRACE(params_first ? "a record that holds a state" : "a record's first call");
    std::fill(dib.buffer.begin(), dib.buffer.end(), kFill);
    JD_PROPERTIES p;
    jdInit(&p);
    p.JPGBytes = jpg.data();
    p.JPGSizeBytes = static_cast<int32_t>(jpg.size());
    if (params_first) {
      ASSERT_EQ(jdRead(&p, JD_BUFF_READPARAMS), JD_OK);
    }
    p.DIBBytes = dib.bytes();
    p.DIBWidth = 96;
    p.DIBHeight = 64;
    p.DIBChannels = 4;
    p.DIBColor = JD_RGBA;
    p.Warnings = 7;

    jdec_testing_hold_reads(true);
    int32_t status = 99;
    std::thread reader([&] { status = jdRead(&p, JD_BUFF_READWHOLEIMAGE); });
    for (int i = 0; i < 10000 && jdec_testing_held_reads() == 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (jdec_testing_held_reads() != 1) {
      jdec_testing_hold_reads(false);
      reader.join();
      FAIL() << "the read never reached the hold";
    }
    JD_PROPERTIES before;
    std::memcpy(&before, &p, sizeof p);
    EXPECT_EQ(jdFree(&p), JD_ERR_BUSY);
    EXPECT_EQ(jdInit(&p), JD_ERR_BUSY);
    EXPECT_EQ(jdRead(&p, JD_BUFF_READPARAMS), JD_ERR_BUSY);
    EXPECT_EQ(jdRead(&p, JD_BUFF_READWHOLEIMAGE), JD_ERR_BUSY);
    EXPECT_EQ(std::memcmp(&before, &p, sizeof p), 0);
    jdec_testing_hold_reads(false);
    reader.join();
    EXPECT_EQ(status, JD_OK);
    EXPECT_EQ(p.Warnings, 0);
    EXPECT_EQ(first_difference(dib.buffer, want, dib), "");
    EXPECT_EQ(jdFree(&p), JD_OK);
  }
}

// Records on several threads at once, each through its whole sequence many times.
TEST(JdecRecord, ThreadsUseTheLibraryAtOnce) {
  const std::vector<uint8_t> jpg = mkjpeg::fixture("s422-96x64");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&] {
      Dib dib = make_dib(96, 64, 4, 0);
      for (int i = 0; i < 40; i++) {
        JD_PROPERTIES p;
        jdInit(&p);
        p.JPGBytes = jpg.data();
        p.JPGSizeBytes = static_cast<int32_t>(jpg.size());
        p.DIBBytes = dib.bytes();
        p.DIBWidth = 96;
        p.DIBHeight = 64;
        p.DIBChannels = 4;
        p.DIBColor = JD_RGBA;
        if (jdRead(&p, JD_BUFF_READPARAMS) != JD_OK || jdRead(&p, JD_BUFF_READWHOLEIMAGE) != JD_OK ||
            jdFree(&p) != JD_OK)
          failures++;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// ---- Library identity ----

TEST(JdecLibrary, StatusSentences) {
  std::set<std::string> seen;
  const std::string unknown = jdErrorStr(12345);
  for (int32_t s = JD_ERR_BUSY; s <= JD_WARN_CORRUPT; s++) {
    const char* text = jdErrorStr(s);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(text, unknown) << s;
    EXPECT_TRUE(seen.insert(text).second) << "sentence shared by " << s;
  }
  EXPECT_NE(jdErrorStr(INT32_MIN), nullptr);
  EXPECT_EQ(std::string(jdErrorStr(JD_ERR_BUSY - 1)), unknown);
}

TEST(JdecLibrary, VersionNamesTheEngine) {
  const std::string v = jdGetLibVersion();
  const std::string head = "libjdec10 " PROJECT_VERSION " (libjpeg-turbo ";
  ASSERT_EQ(v.compare(0, head.size(), head), 0) << v;
  EXPECT_EQ(v.back(), ')') << v;
  EXPECT_NE(v.find(std::to_string(LIBJPEG_TURBO_VERSION_NUMBER / 1000000) + "."), std::string::npos) << v;
}

TEST(JdecLibrary, ExportsExactlyTheSixEntryPoints) {
  FILE* f = popen("nm -D --defined-only '" JDEC_LIBRARY_PATH "'", "r");
  ASSERT_NE(f, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    char addr[64], type[8], name[400];
    if (std::sscanf(line, "%63s %7s %399s", addr, type, name) == 3) names.insert(name);
  }
  ASSERT_EQ(pclose(f), 0);
  EXPECT_EQ(names, (std::set<std::string>{"jdInit", "jdFree", "jdRead", "jdWrite", "jdGetLibVersion", "jdErrorStr"}));
}

}  // namespace
