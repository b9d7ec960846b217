// The figures of a picture's repeated decode, from the seconds of each call.
#pragma once

#include <stdint.h>

#include <vector>

struct CallStats {
  double first_s = 0;     // the first call
  bool has_later = false; // more than one call: the figures below but stdev_s are set
  double median_s = 0;    // median of the later calls (the mean of the middle two when even)
  double min_s = 0;       // fastest later call
  double mean_s = 0;      // mean of the later calls
  double p90_s = 0;       // their 90th percentile, interpolated between neighbours
  double max_s = 0;       // slowest later call
  bool has_stdev = false; // two later calls or more: stdev_s is set
  double stdev_s = 0;     // their sample standard deviation
  double mpix_s = 0;      // pixels / 10^6 over median_s, or over first_s with one call; 0 when
                          // that time is not above 0
};

// Figures of `seconds` (one entry per call, in order, at least one) for a picture of `pixels`.
CallStats call_stats(const std::vector<double>& seconds, int64_t pixels);
