// The banded whole-image read on pictures large enough for real bands: restart intervals of
// rows, of blocks and of a few MCUs (which do not start every row), odd sizes, tall and wide
// pictures, every sampling the bands treat differently. Each is decoded on one thread, with the
// automatic choice and with forced splits, and must come out byte for byte the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "jdec.h"
#include "api/jdec_testing.h"
#include "mkjpeg.h"
#include "threads/pool.h"
#include "reference.h"

namespace {

struct BandCase {
  const char* name;
  int width, height;
  mkjpeg::FileColor color;
  std::vector<mkjpeg::Factors> sampling;  // empty: the encoder's default
  int restart_interval;                   // MCUs; -1: one MCU row
  bool restart_streams;                   // bands start at restart markers
  int32_t dib_color;
  int sign, pad;                          // bottom row first when sign < 0; DIBPadBytes
  bool arithmetic = false;
  bool photo = false;  // mkjpeg's photo-like content, else its test card
};

std::vector<uint8_t> encode(const BandCase& c) {
  mkjpeg::Picture pic = c.photo ? mkjpeg::photo(c.width, c.height) : mkjpeg::test_card(c.width, c.height);
  if (c.color == mkjpeg::FileColor::Gray) pic = mkjpeg::to_gray(pic);
  mkjpeg::EncodeOptions o;
  o.color = c.color;
  o.sampling = c.sampling;
  o.arithmetic = c.arithmetic;
  int mcu_width = 8;
  for (const mkjpeg::Factors& f : c.sampling) mcu_width = std::max(mcu_width, 8 * f.h);
  if (c.sampling.empty() && c.color == mkjpeg::FileColor::YCbCr) mcu_width = 16;
  o.restart_interval = c.restart_interval < 0 ? (c.width + mcu_width - 1) / mcu_width : c.restart_interval;
  return mkjpeg::encode_jpeg(pic, o);
}

int channels_of(int32_t color) { return color == JD_GRAYSCALE ? 1 : color == JD_RGB || color == JD_BGR ? 3 : 4; }

// Decodes into a buffer with 64 guard bytes either side; returns it whole.
std::vector<uint8_t> decode(const std::vector<uint8_t>& jpg, const BandCase& c, int32_t* status,
                            int32_t* warnings = nullptr) {
  const size_t stride = static_cast<size_t>(c.width) * static_cast<size_t>(channels_of(c.dib_color)) +
                        static_cast<size_t>(c.pad);
  std::vector<uint8_t> buffer(stride * static_cast<size_t>(c.height) + 128, 0x5A);
  JD_PROPERTIES p;
  jdInit(&p);
  p.JPGBytes = jpg.data();
  p.JPGSizeBytes = static_cast<int32_t>(jpg.size());
  jdRead(&p, JD_BUFF_READPARAMS);
  p.DIBBytes = buffer.data() + 64;
  p.DIBWidth = c.width;
  p.DIBHeight = c.sign * c.height;
  p.DIBChannels = channels_of(c.dib_color);
  p.DIBColor = c.dib_color;
  p.DIBPadBytes = c.pad;
  *status = jdRead(&p, JD_BUFF_READWHOLEIMAGE);
  if (warnings != nullptr) *warnings = p.Warnings;
  jdFree(&p);
  return buffer;
}

void PrintTo(const BandCase& c, std::ostream* os) { *os << c.name; }

using mkjpeg::FileColor;

class BandTable : public testing::TestWithParam<BandCase> {};

TEST_P(BandTable, EverySplitGivesTheOneThreadBytes) {
  const BandCase& c = GetParam();
  const std::vector<uint8_t> jpg = encode(c);
  jdec_testing_set_bands(1, 0);
  int32_t want_status = -99;
  const std::vector<uint8_t> want = decode(jpg, c, &want_status);
  ASSERT_EQ(want_status, JD_OK);
  if (c.dib_color == JD_RGBA && c.sign > 0 && c.pad == 0 && c.color == FileColor::YCbCr) {
    const Reference ref = reference_decode(jpg, JCS_EXT_RGBA);
    ASSERT_TRUE(ref.ok);
    ASSERT_EQ(std::memcmp(want.data() + 64, ref.pixels.data(), ref.pixels.size()), 0) << "one thread vs libjpeg";
  }

  // The last three: no helper ever comes, so the caller decodes every band itself (and walks
  // every stretch of the parallel walk). stretches: -1 the read's choice, 0 the one-thread
  // finder, else that many.
  const struct {
    int threads, rows;
    bool threads_fail;
    int stretches;
  } splits[] = {{0, 0, false, -1}, {2, 0, false, -1}, {4, 0, false, -1}, {8, 0, false, -1}, {8, 0, false, 0},
                {6, 0, false, 9},  {3, 48, false, -1}, {7, 24, false, 4}, {4, 0, true, -1},  {3, 48, true, -1},
                {6, 0, true, 5}};
  for (const auto& s : splits) {
    const std::string split = std::to_string(s.threads) + " threads, bands of " + std::to_string(s.rows) + " rows" +
                              (s.threads_fail ? ", threads fail" : "") +
                              (s.stretches >= 0 ? ", " + std::to_string(s.stretches) + " stretches" : "");
    jdec_testing_set_bands(s.threads, s.rows);
    jdec_testing_fail_threads(s.threads_fail);
    jdec_testing_set_finder_stretches(s.stretches);
    int32_t status = -99;
    const std::vector<uint8_t> got = decode(jpg, c, &status);
    bool restart = false;
    const int bands = jdec_testing_last_bands(&restart);
    EXPECT_EQ(status, JD_OK) << split;
    if (s.threads > 0) {
      EXPECT_GE(bands, 2) << split;
      EXPECT_EQ(restart, c.restart_streams) << split;
    }
    // Without restart markers, forced bands start at the rows found in the data (automatic ones
    // may skip where the picture is too short for streams to pay).
    if (s.threads > 0 && s.rows > 0) {
      EXPECT_EQ(jdec_testing_last_found_streams(nullptr), c.restart_interval == 0 && !c.arithmetic) << split;
    }
    if (s.threads > 0 && s.stretches >= 2 && jdec_testing_last_found_streams(nullptr)) {
      EXPECT_GE(jdec_testing_last_stretches(), 2) << split;
    }
    size_t at = 0;
    while (at < got.size() && got[at] == want[at]) at++;
    EXPECT_EQ(at, got.size()) << split << ": first difference at byte " << at;
  }
  jdec_testing_set_finder_stretches(-1);
  jdec_testing_fail_threads(false);
  jdec_testing_set_bands(0, 0);
}

const BandCase kBandCases[] = {
    {"card_1920x1080", 1920, 1080, FileColor::YCbCr, {}, 0, false, JD_RGBA, 1, 0},
    {"odd_1283x721", 1283, 721, FileColor::YCbCr, {}, 0, false, JD_BGR, -1, 3},
    {"restart_row_1920x1080", 1920, 1080, FileColor::YCbCr, {}, -1, true, JD_RGBA, 1, 0},
    {"restart_row_odd_641x479", 641, 479, FileColor::YCbCr, {}, -1, true, JD_RGBA, 1, 0},
    {"restart_block_640x480", 640, 480, FileColor::YCbCr, {}, 1, true, JD_BGRA, -1, 0},
    {"restart_7_641x479", 641, 479, FileColor::YCbCr, {}, 7, true, JD_RGBA, 1, 0},
    {"restart_5_no_row_start_3000x64", 3000, 64, FileColor::YCbCr, {}, 5, false, JD_RGBA, 1, 0},
    {"restart_row_444", 800, 600, FileColor::YCbCr, mkjpeg::sampling_444(), -1, true, JD_RGBA, 1, 0},
    {"restart_3_422", 800, 600, FileColor::YCbCr, mkjpeg::sampling_422(), 3, true, JD_RGB, 1, 1},
    {"restart_row_440", 800, 600, FileColor::YCbCr, mkjpeg::sampling_440(), -1, true, JD_RGBA, 1, 0},
    {"restart_row_411", 800, 600, FileColor::YCbCr, mkjpeg::sampling_411(), -1, true, JD_RGBA, 1, 0},
    {"restart_row_gray", 800, 600, FileColor::Gray, {}, -1, true, JD_GRAYSCALE, 1, 2},
    {"restart_row_cmyk", 640, 480, FileColor::CMYK, {}, -1, true, JD_BGRA, 1, 0},
    {"ycck", 640, 480, FileColor::YCCK, {}, 0, false, JD_RGB, -1, 1},
    {"restart_row_ycck", 640, 480, FileColor::YCCK, {}, -1, true, JD_RGBA, 1, 0},
    {"tall_64x4000", 64, 4000, FileColor::YCbCr, {}, 0, false, JD_RGBA, 1, 0},
    {"restart_row_tall_64x4000", 64, 4000, FileColor::YCbCr, {}, -1, true, JD_RGBA, 1, 0},
    {"wide_4000x96", 4000, 96, FileColor::YCbCr, {}, 0, false, JD_RGBA, 1, 0},
    {"arith_restart_row_1280x720", 1280, 720, FileColor::YCbCr, {}, -1, true, JD_BGRA, 1, 0, true},
};

void set_env(const char* name, const char* value) {
#ifdef _WIN32
  SetEnvironmentVariableA(name, *value != '\0' ? value : nullptr);
#else
  setenv(name, value, 1);
#endif
}

// The caller's choice: JDEC_THREADS caps the automatic thread count, 1 meaning one thread. Seen
// through skipping bands, one a thread.
TEST(JdecBands, ThreadsFromTheEnvironment) {
  const BandCase c = {"card", 1920, 1080, FileColor::YCbCr, {}, 0, false, JD_RGBA, 1, 0};
  const std::vector<uint8_t> jpg = encode(c);
  jdec_testing_set_bands(0, 0);
  jdec_testing_set_found_streams(false);
  const struct {
    const char* value;
    int bands;  // -1: as many as the cores allow, at most 4
  } cases[] = {{"1", 0}, {"2", 2}, {"", -1}, {"zero", -1}, {"0", -1}, {"2x", -1}};
  const int cores = pool_threads_available();
  for (const auto& e : cases) {
    set_env("JDEC_THREADS", e.value);
    int32_t status = -99;
    decode(jpg, c, &status);
    EXPECT_EQ(status, JD_OK) << e.value;
    const int want = e.bands >= 0 ? (cores >= 2 ? e.bands : 0) : (cores >= 2 ? std::min(cores, 4) : 0);
    EXPECT_EQ(jdec_testing_last_bands(nullptr), want) << "JDEC_THREADS=" << e.value << " on " << cores << " cores";
  }
  set_env("JDEC_THREADS", "");
  jdec_testing_set_found_streams(true);
}

// Callers on several threads share the one pool: whoever finds it busy decodes on its own
// thread, and every caller gets the one-thread bytes.
TEST(JdecBands, CallersOnSeveralThreadsShareThePool) {
  const BandCase c = {"restart", 1280, 720, FileColor::YCbCr, {}, -1, true, JD_BGRA, -1, 0};
  const std::vector<uint8_t> jpg = encode(c);
  jdec_testing_set_bands(1, 0);
  int32_t status = -99;
  const std::vector<uint8_t> want = decode(jpg, c, &status);
  ASSERT_EQ(status, JD_OK);
  jdec_testing_set_bands(0, 0);
  int mismatches[4] = {0, 0, 0, 0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; t++)
    callers.emplace_back([&, t] {
      for (int i = 0; i < 6; i++) {
        int32_t s = -99;
        if (decode(jpg, c, &s) != want || s != JD_OK) mismatches[t]++;
      }
    });
  for (std::thread& t : callers) t.join();
  for (int t = 0; t < 4; t++) EXPECT_EQ(mismatches[t], 0) << "caller " << t;
}

// Junk bytes before a restart marker: the one-thread decode warns ("extraneous bytes before
// marker") at that marker, or, where the engine's reader had already met the marker, only at its
// next search for one, a few markers later, or never. A band whose stream ends at the junk's
// interval never reaches its marker, and one that ends between the junk and the later search
// never makes that search, so the read must notice the junk itself and decode on one thread:
// every split, bands ending at the junk's interval, one row before it and a few after, gives
// the one-thread status, warning count and bytes.
struct JunkCase {
  const char* layout;
  FileColor color;
  std::vector<mkjpeg::Factors> sampling;
  int junk;      // bytes
  int position;  // 0 the first restart marker, 1 the middle one, 2 the last
  bool arithmetic = false;
};

// Offsets of every restart marker in the scan of jpg.
std::vector<size_t> restart_markers(const std::vector<uint8_t>& jpg) {
  const size_t sos = mkjpeg::scan_offsets(jpg).at(0);
  std::vector<size_t> at;
  for (size_t i = sos + 2 + ((size_t{jpg[sos + 2]} << 8) | jpg[sos + 3]); i + 1 < jpg.size(); i++)
    if (jpg[i] == 0xFF && jpg[i + 1] >= 0xD0 && jpg[i + 1] <= 0xD7) at.push_back(i);
  return at;
}

void PrintTo(const JunkCase& c, std::ostream* os) { *os << c.layout << "_junk" << c.junk << "_at" << c.position; }

class JunkTable : public testing::TestWithParam<JunkCase> {};

TEST_P(JunkTable, EverySplitGivesTheOneThreadStatus) {
  const JunkCase& j = GetParam();
  const BandCase c = {"junk", 640, 480, j.color, j.sampling, -1, true, j.color == FileColor::Gray ? JD_GRAYSCALE : JD_RGBA,
                      1, 0, j.arithmetic, true};
  std::vector<uint8_t> jpg = encode(c);
  const std::vector<size_t> markers = restart_markers(jpg);
  ASSERT_GE(markers.size(), 3u);
  const size_t marker = j.position == 0 ? 0 : j.position == 1 ? markers.size() / 2 : markers.size() - 1;
  const uint8_t junk[3] = {0x5A, 0x3C, 0x96};
  jpg.insert(jpg.begin() + static_cast<long>(markers[marker]), junk, junk + j.junk);

  jdec_testing_set_bands(1, 0);
  const int mcu_height = j.color == FileColor::YCbCr && j.sampling.empty() ? 16 : 8;
  int32_t want_status = -99, want_warnings = -99;
  const std::vector<uint8_t> want = decode(jpg, c, &want_status, &want_warnings);

  // The marker ends interval `marker`, one MCU row each.
  const int after = static_cast<int>(marker + 1) * mcu_height;
  const struct {
    int threads, rows, start;  // start: a band starts at that row
  } splits[] = {{2, 0, 0}, {4, 0, 0}, {8, mcu_height, 0}, {3, 0, after}, {3, 0, after - mcu_height},
                {3, 0, after + mcu_height}, {3, 0, after + 2 * mcu_height}, {3, 0, after + 4 * mcu_height}};
  for (const auto& s : splits) {
    const std::string split = std::to_string(s.threads) + " threads, bands of " + std::to_string(s.rows) +
                              " rows, a band at row " + std::to_string(s.start);
    jdec_testing_set_bands(s.threads, s.rows);
    if (s.start > 0 && s.start < c.height) jdec_testing_set_band_starts(&s.start, 1);
    int32_t status = -99, warnings = -99;
    const std::vector<uint8_t> got = decode(jpg, c, &status, &warnings);
    jdec_testing_set_band_starts(nullptr, 0);
    EXPECT_EQ(status, want_status) << split;
    EXPECT_EQ(warnings, want_warnings) << split;
    EXPECT_TRUE(got == want) << split;
  }
  jdec_testing_set_bands(0, 0);
}

std::vector<JunkCase> junk_cases() {
  std::vector<JunkCase> cases;
  const struct {
    const char* name;
    FileColor color;
    std::vector<mkjpeg::Factors> sampling;
    bool arithmetic;
  } layouts[] = {{"grey", FileColor::Gray, {}, false},
                 {"s444", FileColor::YCbCr, mkjpeg::sampling_444(), false},
                 {"s420", FileColor::YCbCr, {}, false},
                 // The arithmetic decoder meets bytes left before a marker in a band as on one thread.
                 {"s444_arith", FileColor::YCbCr, mkjpeg::sampling_444(), true}};
  for (const auto& l : layouts)
    for (int junk = 1; junk <= 3; junk++)
      for (int position = 0; position < 3; position++)
        cases.push_back({l.name, l.color, l.sampling, junk, position, l.arithmetic});
  return cases;
}

std::string junk_case_name(const testing::TestParamInfo<JunkCase>& i) {
  static const char* const where[] = {"first", "middle", "last"};
  return std::string(i.param.layout) + "_junk" + std::to_string(i.param.junk) + "_" + where[i.param.position];
}

INSTANTIATE_TEST_SUITE_P(Jdec, JunkTable, testing::ValuesIn(junk_cases()), junk_case_name);

INSTANTIATE_TEST_SUITE_P(Jdec, BandTable, testing::ValuesIn(kBandCases),
                         [](const testing::TestParamInfo<BandCase>& i) { return std::string(i.param.name); });

}  // namespace
