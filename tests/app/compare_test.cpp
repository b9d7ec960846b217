// The comparison of libraries' call times: the paired ratio and its interval, the geometric mean
// over pictures, and the run's line for each library.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "compare.h"

namespace {

TEST(PairedRatio, MedianOfTheRoundsRatiosAndItsInterval) {
  const struct {
    const char* what;
    std::vector<double> seconds, first;
    bool known;
    double ratio;
    bool interval;
    double low, high;
  } cases[] = {
      {"one call each: the first calls' pair", {3.0}, {2.0}, true, 1.5, false, 0, 0},
      {"later calls only, the first never counts", {100.0, 2.0, 4.0}, {1.0, 1.0, 1.0}, true, 3.0, false, 0, 0},
      {"pairs by round, not sorted times", {9, 1, 2, 3, 4, 5, 6}, {1, 2, 2, 2, 2, 2, 2}, true, 1.75, true, 0.5, 3.0},
      // 9 pairs 1..9: n/2 -+ 0.98 sqrt(n) = 4.5 -+ 2.94, so order statistics 1 and 8 (from 0).
      {"nine pairs", {0, 9, 1, 8, 2, 7, 3, 6, 4, 5}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, true, 5, true, 2, 9},
      {"five later pairs: no interval", {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}, true, 1, false, 0, 0},
      {"a first-library time of 0 is left out", {1, 5, 2}, {1, 0, 1}, true, 2, false, 0, 0},
      {"no pair at all", {1, 5}, {1, 0}, false, 0, false, 0, 0},
      {"no calls", {}, {}, false, 0, false, 0, 0},
  };
  for (const auto& c : cases) {
    const Ratio r = paired_ratio(c.seconds, c.first);
    EXPECT_EQ(r.known, c.known) << c.what;
    EXPECT_DOUBLE_EQ(r.ratio, c.ratio) << c.what;
    EXPECT_EQ(r.has_interval, c.interval) << c.what;
    EXPECT_DOUBLE_EQ(r.low, c.low) << c.what;
    EXPECT_DOUBLE_EQ(r.high, c.high) << c.what;
  }
}

TEST(GeometricMean, MeanOfTheLogarithmsWithStudentsInterval) {
  EXPECT_FALSE(geometric_mean({}).known);
  const Ratio one = geometric_mean({0.8});
  EXPECT_TRUE(one.known);
  EXPECT_DOUBLE_EQ(one.ratio, 0.8);
  EXPECT_FALSE(one.has_interval);
  // 0.5 and 2: mean of logs 0, their standard deviation ln 2 sqrt 2, t = 12.706 for 1 degree of
  // freedom: exp(-+12.706 ln 2), about 1/6680 to 6680.
  const Ratio two = geometric_mean({0.5, 2.0});
  EXPECT_NEAR(two.ratio, 1.0, 1e-12);
  ASSERT_TRUE(two.has_interval);
  EXPECT_NEAR(std::log(two.high), 12.706 * std::log(2.0), 1e-9);
  EXPECT_NEAR(std::log(two.low), -12.706 * std::log(2.0), 1e-9);
  // Equal ratios: no spread.
  const Ratio same = geometric_mean(std::vector<double>(40, 0.9));
  EXPECT_NEAR(same.ratio, 0.9, 1e-12);
  EXPECT_NEAR(same.low, 0.9, 1e-12);
  EXPECT_NEAR(same.high, 0.9, 1e-12);
  // Many pictures: t near 1.96 + 2.4 / df (here 2.0 for 60 degrees of freedom).
  std::vector<double> many;
  for (int i = 0; i < 61; i++) many.push_back(i % 2 == 0 ? std::exp(0.1) : std::exp(-0.1));
  const Ratio wide = geometric_mean(many);
  const double sd = std::sqrt(61.0 / 60.0) * 0.1 * std::sqrt(60.0 / 61.0 * (1 - 1.0 / (61.0 * 61.0)));
  EXPECT_NEAR(std::log(wide.high / wide.ratio), 2.0 * sd / std::sqrt(61.0), 1e-3);
}

TEST(ComparisonLine, NamesBothLibrariesTheMeanAndTheDifferences) {
  Ratio r;
  r.known = true;
  r.ratio = 0.8744;
  r.has_interval = true;
  r.low = 0.8605;
  r.high = 0.8871;
  EXPECT_EQ(comparison_line("build-b/libjdec10.so", "build-a/libjdec10.so", r, 37, 0),
            "build-b/libjdec10.so: 0.874 of build-a/libjdec10.so (0.861-0.887) over 37 pictures; 0 differ");
  r.has_interval = false;
  EXPECT_EQ(comparison_line("b", "a", r, 1, 2), "b: 0.874 of a (-) over 1 picture; 2 differ");
  EXPECT_EQ(comparison_line("b", "a", Ratio(), 0, 1), "b: no pictures to compare with a; 1 differ");
}

}  // namespace
