#include "stats.h"

#include <algorithm>
#include <cmath>

CallStats call_stats(const std::vector<double>& seconds, int64_t pixels) {
  CallStats s;
  if (seconds.empty()) return s;
  s.first_s = seconds[0];
  std::vector<double> later(seconds.begin() + 1, seconds.end());
  s.has_later = !later.empty();
  if (s.has_later) {
    std::sort(later.begin(), later.end());
    const size_t n = later.size(), mid = n / 2;
    s.median_s = n % 2 != 0 ? later[mid] : (later[mid - 1] + later[mid]) / 2;
    s.min_s = later.front();
    s.max_s = later.back();
    double sum = 0;
    for (double t : later) sum += t;
    s.mean_s = sum / static_cast<double>(n);
    const double at = 0.9 * static_cast<double>(n - 1);
    const size_t below = static_cast<size_t>(at);
    const double above = below + 1 < n ? later[below + 1] : later[below];
    s.p90_s = later[below] + (above - later[below]) * (at - static_cast<double>(below));
    if (n >= 2) {
      double squares = 0;
      for (double t : later) squares += (t - s.mean_s) * (t - s.mean_s);
      s.has_stdev = true;
      s.stdev_s = std::sqrt(squares / static_cast<double>(n - 1));
    }
  }
  const double time = s.has_later ? s.median_s : s.first_s;
  if (time > 0) s.mpix_s = static_cast<double>(pixels) / 1e6 / time;
  return s;
}
