#include "compare.h"

#include <stdio.h>

#include <algorithm>
#include <cmath>

namespace {
double median(const std::vector<double>& sorted) {
  const size_t mid = sorted.size() / 2;
  return sorted.size() % 2 != 0 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// Student's t for a two-sided 95 % interval with `df` degrees of freedom (1 or more).
double student_t95(size_t df) {
  static const double table[] = {12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306, 2.262, 2.228,
                                 2.201,  2.179, 2.160, 2.145, 2.131, 2.120, 2.110, 2.101, 2.093, 2.086,
                                 2.080,  2.074, 2.069, 2.064, 2.060, 2.056, 2.052, 2.048, 2.045, 2.042};
  if (df <= sizeof table / sizeof table[0]) return table[df - 1];
  return 1.96 + 2.4 / static_cast<double>(df);  // within 0.002 of the exact value beyond 30
}

std::string three(double value) {
  char text[64];
  snprintf(text, sizeof text, "%.3f", value);
  return text;
}
}  // namespace

Ratio paired_ratio(const std::vector<double>& seconds, const std::vector<double>& first) {
  const size_t calls = std::min(seconds.size(), first.size());
  const size_t from = calls > 1 ? 1 : 0;
  std::vector<double> r;
  for (size_t i = from; i < calls; i++)
    if (first[i] > 0) r.push_back(seconds[i] / first[i]);
  Ratio result;
  if (r.empty()) return result;
  std::sort(r.begin(), r.end());
  result.known = true;
  result.ratio = median(r);
  if (r.size() >= kIntervalPairs) {
    const double n = static_cast<double>(r.size()), half = 0.98 * std::sqrt(n);
    result.has_interval = true;
    result.low = r[static_cast<size_t>(std::max(0.0, std::floor(n / 2 - half)))];
    result.high = r[static_cast<size_t>(std::min(n - 1, std::ceil(n / 2 + half)))];
  }
  return result;
}

Ratio geometric_mean(const std::vector<double>& ratios) {
  Ratio result;
  if (ratios.empty()) return result;
  double sum = 0;
  for (double r : ratios) sum += std::log(r);
  const double n = static_cast<double>(ratios.size()), mean = sum / n;
  result.known = true;
  result.ratio = std::exp(mean);
  if (ratios.size() < 2) return result;
  double squares = 0;
  for (double r : ratios) squares += (std::log(r) - mean) * (std::log(r) - mean);
  const double half = student_t95(ratios.size() - 1) * std::sqrt(squares / (n - 1) / n);
  result.has_interval = true;
  result.low = std::exp(mean - half);
  result.high = std::exp(mean + half);
  return result;
}

std::string comparison_line(const std::string& lib, const std::string& first, const Ratio& mean,
                            int pictures, int differ) {
  const std::string differ_text = "; " + std::to_string(differ) + " differ";
  if (!mean.known) return lib + ": no pictures to compare with " + first + differ_text;
  const std::string interval = mean.has_interval ? "(" + three(mean.low) + "-" + three(mean.high) + ")" : "(-)";
  return lib + ": " + three(mean.ratio) + " of " + first + " " + interval + " over " + std::to_string(pictures) +
         (pictures == 1 ? " picture" : " pictures") + differ_text;
}
