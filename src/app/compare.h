// The comparison of libraries' call times: each library's ratio to the first one for a picture,
// and over a run the geometric mean of those ratios.
#pragma once

#include <string>
#include <vector>

// A ratio with its 95 % interval.
struct Ratio {
  bool known = false;         // false: no pair to take it from
  double ratio = 0;
  bool has_interval = false;  // the interval needs 6 pairs or more (2 pictures or more for a mean)
  double low = 0, high = 0;
};

// The least number of pairs that give a ratio its interval.
constexpr int kIntervalPairs = 6;

// A library's ratio to the first library for one picture, from their timed calls in the order
// of the rounds (call i of each made in the same round): the median of the pairs' ratios
// seconds[i] / first[i], over the later calls when there are any, else the first calls; the
// interval from the order statistics around the median, as the benchmark's tables take it.
// Pairs whose first-library time is not above 0 are left out.
Ratio paired_ratio(const std::vector<double>& seconds, const std::vector<double>& first);

// The geometric mean of `ratios` (each above 0; one a picture) and its 95 % interval, from
// Student's t over their logarithms. Not known when there are none.
Ratio geometric_mean(const std::vector<double>& ratios);

// The run's line for a library after the first: "LIB: 0.874 of FIRST (0.861-0.887) over 37
// pictures; 0 differ", "(-)" without an interval, "no pictures to compare" without a mean.
std::string comparison_line(const std::string& lib, const std::string& first, const Ratio& mean,
                            int pictures, int differ);
