// The cost model's choices on read shapes that decide clearly one way (the bounds hold whatever
// the measured constants, within reason), and how it learns its speeds from reads' timings.
#include <gtest/gtest.h>

#include "jdec.h"
#include "mkjpeg.h"
#include "threads/busy.h"
#include "threads/choice.h"
#include "threads/cost.h"
#include "api/jdec_testing.h"
#include "threads/pages.h"

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include <vector>

namespace {

// The automatic thread count in these tests sees an idle machine and a fixed decode speed (the
// one-thread speed of the day the cases were set), so that the tests that check it depend on
// neither the load nor the speed of the machine they run on.
constexpr double kTestSpeed = 7.0;
class IdleMachine : public ::testing::Environment {
 public:
  void SetUp() override {
    jdec_testing_set_busy(0);
    jdec_testing_set_speed(kTestSpeed);
  }
};
const ::testing::Environment* const kIdleMachine = ::testing::AddGlobalTestEnvironment(new IdleMachine);

struct CostCase {
  const char* name;
  ReadShape shape;
  int fewest, most;  // threads cost_threads may choose
};

ReadShape shape(uint64_t pixels, PieceKind kind, int cores, bool started, bool fresh = false,
                bool arithmetic = false, double busy = 0) {
  ReadShape s;
  s.busy = busy;
  s.pixels = pixels;
  s.kind = kind;
  s.cores = cores;
  s.pool_started = started;
  s.output_fresh = fresh;
  s.arithmetic = arithmetic;
  cost_speeds(LearnedSpeeds{{kTestSpeed}, {kTestSpeed}}, cost_coding(s), &s.one_ns_per_pixel, &s.band_ns_per_pixel);
  return s;
}

constexpr uint64_t k1080p = 1920 * 1080;
constexpr uint64_t k3000 = 3000 * 2000;

const CostCase kCases[] = {
    {"one core", shape(k3000, PieceKind::restart_streams, 1, true), 1, 1},
    {"no cores reported", shape(k3000, PieceKind::skip_bands, 0, true), 1, 1},
    {"tiny picture, many cores", shape(64 * 64, PieceKind::restart_streams, 15, true), 1, 1},
    {"skip bands, kept threads", shape(k1080p, PieceKind::skip_bands, 15, true), 2, 4},
    {"restart streams use more threads", shape(k3000, PieceKind::restart_streams, 15, true), 5, 8},
    {"found streams as restart streams", shape(k3000, PieceKind::found_streams, 15, true), 5, 8},
    {"streams on fewer cores than the cap", shape(k3000, PieceKind::restart_streams, 3, true), 3, 3},
    {"arithmetic never skips", shape(k3000, PieceKind::skip_bands, 15, true, false, true), 1, 1},
    {"arithmetic restart streams", shape(k3000, PieceKind::restart_streams, 15, true, false, true), 2, 8},
    {"a large first call still pays", shape(k3000, PieceKind::skip_bands, 15, false, true), 2, 4},
    {"every core busy", shape(k3000, PieceKind::restart_streams, 15, true, false, false, 1.0), 1, 1},
    {"half the cores busy, the rest enough", shape(k3000, PieceKind::skip_bands, 15, true, false, false, 0.5), 4, 4},
    {"a few free cores of a busy mask", shape(k3000, PieceKind::restart_streams, 8, true, false, false, 0.6), 3, 3},
};

TEST(CostModel, ThreadsForShape) {
  for (const CostCase& c : kCases) {
    const int threads = cost_threads(c.shape);
    EXPECT_GE(threads, c.fewest) << c.name;
    EXPECT_LE(threads, c.most) << c.name;
  }
}

// More threads are chosen only where the model expects them to be faster than one.
TEST(CostModel, ChoiceIsExpectedFaster) {
  for (uint64_t pixels : {uint64_t(100000), uint64_t(640 * 480), k1080p, k3000})
    for (bool started : {false, true})
      for (bool fresh : {false, true})
        for (PieceKind kind : {PieceKind::skip_bands, PieceKind::restart_streams}) {
          const ReadShape s = shape(pixels, kind, 15, started, fresh);
          const int n = cost_threads(s);
          if (n > 1) {
            EXPECT_LT(cost_expected_ns(s, n), cost_expected_ns(s, 1)) << pixels << " " << n;
          }
        }
}

// A read's cores may use as much of the machine as is free, whatever the other threads' count
// against all cores.
TEST(BusyShare, OfTheReadsCores) {
  const struct {
    int cores, others, online;
    double share;
  } cases[] = {
      {15, 0, 15, 0.0},   {15, 3, 15, 0.2},  {15, 15, 15, 1.0}, {15, 30, 15, 1.0},
      {8, 7, 15, 0.0},    // the others fit on the 7 cores outside the read's 8
      {8, 11, 15, 0.5},   {4, 14, 15, 0.75}, {1, 3, 4, 0.0},    {0, 3, 4, 0.0}, {4, 3, 0, 0.0},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(cost_busy_share(c.cores, c.others, c.online), c.share, 1e-9)
        << c.cores << " cores, " << c.others << " others, " << c.online << " online";
  int others = -1, online = -1;
  if (busy_threads(&others, &online)) {
    EXPECT_GE(others, 0);
    EXPECT_GE(online, 1);
  }
}

// ---- Learning from fake timings ------------------------------------------------------------

TEST(CostLearning, OneObservation) {
  const struct {
    double learned, observed, next;
  } cases[] = {
      {0, 4.0, 4.0},      // the first replaces nothing learned
      {4.0, 0, 4.0},      // no observation, no change
      {4.0, 2.0, 3.0},    // faster: half the way
      {4.0, 12.0, 5.0},   // slower: an eighth of the way
      {4.0, 400.0, 5.5},  // slower by far: as if four times slower
      {4.0, 0.1, 2.5},    // faster by far: as if four times faster
  };
  for (const auto& c : cases)
    EXPECT_NEAR(cost_learn(c.learned, c.observed), c.next, 1e-9) << c.learned << " then " << c.observed;
}

// The speeds a read uses: its own coding's, the other kind's of its coding, another coding's
// scaled, the prior.
TEST(CostLearning, SpeedsForACoding) {
  const struct {
    const char* name;
    LearnedSpeeds learned;
    Coding coding;
    double one, band;
  } cases[] = {
      {"nothing learned", {}, kHuffmanSubsampled, kCost.prior_ns_per_pixel, kCost.prior_ns_per_pixel},
      {"nothing learned, arithmetic", {}, kArithmetic, kCost.prior_ns_per_pixel * kCost.arithmetic_ratio,
       kCost.prior_ns_per_pixel * kCost.arithmetic_ratio},
      {"both learned", {{4, 0, 0}, {5, 0, 0}}, kHuffmanSubsampled, 4, 5},
      {"one thread only", {{4, 0, 0}, {}}, kHuffmanSubsampled, 4, 4},
      {"bands only", {{}, {5, 0, 0}}, kHuffmanSubsampled, 5, 5},
      {"another coding, scaled", {{4, 0, 0}, {}}, kHuffmanFull, 4 * kCost.full_ratio, 4 * kCost.full_ratio},
      {"from a full-chroma read", {{0, 10.4, 0}, {}}, kHuffmanSubsampled, 10.4 / kCost.full_ratio,
       10.4 / kCost.full_ratio},
  };
  for (const auto& c : cases) {
    double one = 0, band = 0;
    cost_speeds(c.learned, c.coding, &one, &band);
    EXPECT_NEAR(one, c.one, 1e-9) << c.name;
    EXPECT_NEAR(band, c.band, 1e-9) << c.name;
  }
}

// A read's time at a known speed gives that speed back: for one thread its time over its
// pixels, for bands what is left after the model's fixed costs over its pieces' pixels.
TEST(CostLearning, ObservedSpeedInvertsTheModel) {
  for (uint64_t pixels : {uint64_t(640 * 480), k1080p, k3000})
    for (PieceKind kind : {PieceKind::skip_bands, PieceKind::restart_streams, PieceKind::found_streams})
      for (bool started : {false, true})
        for (int threads : {1, 2, 4, 8}) {
          ReadShape s = shape(pixels, kind, 15, started);
          s.one_ns_per_pixel = s.band_ns_per_pixel = 5.5;
          const double elapsed = cost_expected_ns(s, threads);
          const double seen = cost_observed_speed(s, threads, elapsed);
          if (seen > 0) {
            EXPECT_NEAR(seen, 5.5, 1e-6) << pixels << " on " << threads;
          }
          // A read that started its threads, or whose fixed costs are most of its time, tells
          // nothing.
          if (threads > 1 && !started) {
            EXPECT_EQ(seen, 0) << pixels << " on " << threads << " new threads";
          } else if (threads == 1 || pixels >= k1080p) {
            EXPECT_GT(seen, 0) << pixels << " on " << threads;
          }
        }
  EXPECT_EQ(cost_observed_speed(shape(64 * 64, PieceKind::skip_bands, 15, true), 1, 1e5), 0) << "small picture";
  EXPECT_EQ(cost_observed_speed(shape(k1080p, PieceKind::skip_bands, 15, true), 8, 1e5), 0)
      << "shorter than the threads' wake";
}

// Reads timed one after the other, from nothing learned: the speeds that come of them, and the
// choice they give a 640 x 480 first call (no thread started yet, touched output) and a later
// 1920 x 1080 one.
TEST(CostLearning, FakeTimings) {
  struct Read {
    uint64_t pixels;
    int threads;  // 1: one thread; else found streams on that many kept threads
    double ns_per_pixel;  // the speed its time comes from
  };
  const struct {
    const char* name;
    std::vector<Read> reads;
    double one, band;  // the learned speeds for Huffman 4:2:0 after them
    int first_640, later_1080;  // the threads then chosen
  } cases[] = {
      {"nothing yet: the prior, a fast machine", {}, kCost.prior_ns_per_pixel, kCost.prior_ns_per_pixel, 1, 8},
      {"one 640x480 read at 2.2", {{640 * 480, 1, 2.2}}, 2.2, 2.2, 1, 8},
      {"one 640x480 read at 4.3: threads pay even on a first call", {{640 * 480, 1, 4.3}}, 4.3, 4.3, 4, 8},
      {"a slower machine", {{640 * 480, 1, 30}, {640 * 480, 1, 30}}, 30, 30, 8, 8},
      {"faster reads win quickly", {{640 * 480, 1, 4}, {640 * 480, 1, 2}, {640 * 480, 1, 2}}, 2.5, 2.5, 1, 8},
      {"one slow read moves little", {{640 * 480, 1, 2}, {640 * 480, 1, 20}}, 2.75, 2.75, 1, 8},
      {"a small picture teaches nothing", {{64 * 64, 1, 100}}, kCost.prior_ns_per_pixel,
       kCost.prior_ns_per_pixel, 1, 8},
      {"bands slower than one thread", {{640 * 480, 1, 2.5}, {k1080p, 8, 9}}, 2.5, 9, 1, 8},
      {"bands so slow that threads never pay", {{k1080p, 1, 4}, {k1080p, 8, 30}}, 4, 30, 1, 1},
      {"one-thread reads bring slow bands back", {{k1080p, 8, 30}, {k1080p, 1, 4}, {k1080p, 1, 4}, {k1080p, 1, 4},
                                                  {k1080p, 1, 4}}, 4, 4 + 26 * 0.875 * 0.875 * 0.875 * 0.875, 1, 8},
  };
  for (const auto& c : cases) {
    LearnedSpeeds learned;
    for (const Read& r : c.reads) {
      ReadShape s = shape(r.pixels, PieceKind::found_streams, 15, true);
      s.one_ns_per_pixel = s.band_ns_per_pixel = r.ns_per_pixel;
      const double seen = cost_observed_speed(s, r.threads, cost_expected_ns(s, r.threads));
      double& one = learned.one[kHuffmanSubsampled];
      double& band = learned.band[kHuffmanSubsampled];
      if (r.threads == 1) {
        one = cost_learn(one, seen);
        band = cost_relax_band(band, one);
      } else {
        band = cost_learn(band, seen);
      }
    }
    ReadShape first = shape(640 * 480, PieceKind::found_streams, 15, false);
    ReadShape later = shape(k1080p, PieceKind::found_streams, 15, true);
    cost_speeds(learned, kHuffmanSubsampled, &first.one_ns_per_pixel, &first.band_ns_per_pixel);
    cost_speeds(learned, kHuffmanSubsampled, &later.one_ns_per_pixel, &later.band_ns_per_pixel);
    EXPECT_NEAR(first.one_ns_per_pixel, c.one, 1e-3) << c.name;
    EXPECT_NEAR(first.band_ns_per_pixel, c.band, 1e-3) << c.name;
    EXPECT_EQ(cost_threads(first), c.first_640) << c.name;
    EXPECT_EQ(cost_threads(later), c.later_1080) << c.name;
    // The bound that spares a read the system's probes never says no where threads would pay.
    EXPECT_EQ(cost_may_pay(first, 15), cost_threads(first) > 1 || cost_threads([&] {
                                                                     ReadShape f = first;
                                                                     f.output_fresh = true;
                                                                     return f;
                                                                   }()) > 1)
        << c.name;
  }
}

// Through the library: a read on one thread teaches a speed, a picture too small for threads
// does not.
TEST(CostLearning, ReadsTeach) {
  jdec_testing_set_speed(0);
  const struct {
    int width, height, learned;
  } cases[] = {{96, 64, 0}, {640, 480, 1}};
  for (const auto& c : cases) {
    mkjpeg::EncodeOptions o;
    const std::vector<uint8_t> jpg = mkjpeg::encode_jpeg(mkjpeg::photo(c.width, c.height), o);
    std::vector<uint8_t> out(size_t(c.width) * size_t(c.height) * 4);
    JD_PROPERTIES p;
    jdInit(&p);
    p.JPGBytes = jpg.data();
    p.JPGSizeBytes = static_cast<int32_t>(jpg.size());
    p.DIBBytes = out.data();
    p.DIBWidth = c.width;
    p.DIBHeight = c.height;
    p.DIBChannels = 4;
    p.DIBColor = JD_RGBA;
    jdec_testing_set_bands(1, 0);  // one thread, whatever the model would say
    const int before = jdec_testing_speeds_learned();
    EXPECT_EQ(jdRead(&p, JD_BUFF_READWHOLEIMAGE), JD_OK);
    EXPECT_EQ(jdec_testing_speeds_learned() - before, c.learned) << c.width << "x" << c.height;
    jdFree(&p);
  }
  jdec_testing_set_bands(0, 0);
  jdec_testing_set_speed(kTestSpeed);
}

TEST(FreshPages, TouchedMemoryIsNotFresh) {
  std::vector<unsigned char> touched(3 << 20, 1);
  EXPECT_FALSE(pages_look_fresh(touched.data(), touched.size()));
  EXPECT_FALSE(pages_look_fresh(nullptr, 100));
}

#ifndef _WIN32
// A new mapping is fresh until every probed page has been written; a part written is not enough.
TEST(FreshPages, NewMappingIsFreshUntilWritten) {
  const size_t bytes = 640 * 480 * 4;
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  unsigned char* p = static_cast<unsigned char*>(block);
  EXPECT_TRUE(pages_look_fresh(p, bytes));
  p[0] = 1;
  EXPECT_TRUE(pages_look_fresh(p, bytes));
  p[bytes / 2] = p[bytes - 1] = 1;
  EXPECT_FALSE(pages_look_fresh(p, bytes));
  munmap(block, bytes);
}
#endif

}  // namespace
