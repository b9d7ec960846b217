// The cost model's choices on read shapes that decide clearly one way: the bounds hold whatever
// the measured constants, within reason.
#include <gtest/gtest.h>

#include "threads/busy.h"
#include "threads/cost.h"
#include "api/jdec_testing.h"
#include "threads/pages.h"

#ifndef _WIN32
#include <sys/mman.h>
#endif

#include <vector>

namespace {

// The automatic thread count in these tests sees an idle machine, so that the tests that check
// it do not depend on the load of the machine they run on.
class IdleMachine : public ::testing::Environment {
 public:
  void SetUp() override { jdec_testing_set_busy(0); }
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

TEST(BusyShare, IsAShare) {
  const double busy = busy_share();
  EXPECT_GE(busy, 0.0);
  EXPECT_LE(busy, 1.0);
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
