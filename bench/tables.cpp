// The benchmark's figures: quantiles, the table, the notes under it and the steps' breakdown.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cmath>

#include "bench_util.h"
#include "jpgbench.h"
#include "platform.h"

namespace bench {
namespace {

std::string format_ms(double ns) {
  char s[32];
  snprintf(s, sizeof s, "%.3f ms", ns / 1e6);
  return s;
}

}  // namespace

int most_cores() { return std::min(4, available_cores()); }

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  double pos = q * double(v.size() - 1);
  size_t i = size_t(pos);
  double frac = pos - double(i);
  return i + 1 < v.size() ? v[i] * (1 - frac) + v[i + 1] * frac : v[i];
}

double paired_ratio(const std::vector<double>& a, const std::vector<double>& b, double* low, double* high) {
  std::vector<double> r;
  for (size_t i = 0; i < a.size() && i < b.size(); i++) r.push_back(a[i] / b[i]);
  if (r.empty()) {
    *low = *high = NAN;
    return NAN;
  }
  std::sort(r.begin(), r.end());
  const double n = double(r.size()), half = 0.98 * std::sqrt(n);
  const double lo = std::max(0.0, std::floor(n / 2 - half)), hi = std::min(n - 1, std::ceil(n / 2 + half));
  *low = r[size_t(lo)];
  *high = r[size_t(hi)];
  return quantile(r, 0.5);
}

void print_table(const std::vector<Row>& rows) {
  printf("%-10s %-58s %5s %10s %10s %7s %6s %-6s %s\n", "picture", "figure", "cores", "median",
         "reference", "ratio", "target", "result", "spread p10-p90 (n)");
  for (const Row& r : rows) {
    double ours = quantile(*r.ours, 0.5), ref = quantile(*r.reference, 0.5);
    double ratio = ours / ref;
    char target[16] = "-", spread[64];
    if (r.target > 0) snprintf(target, sizeof target, "%.2fx", r.target);
    snprintf(spread, sizeof spread, "%.3f-%.3f ms (%zu)", quantile(*r.ours, 0.1) / 1e6,
             quantile(*r.ours, 0.9) / 1e6, r.ours->size());
    const char* result = r.target <= 0 ? "info" : ratio <= r.target ? "PASS" : "MISS";
    printf("%-10s %-58s %5s %10s %10s %6.3fx %6s %-6s %s\n", r.picture.c_str(), r.figure.c_str(),
           r.cores.c_str(), format_ms(ours).c_str(), format_ms(ref).c_str(), ratio, target, result, spread);
  }
  printf("\nAgainst one thread (the same figure with JDEC_THREADS=1, the two taken in turn): the\n"
         "median of the ratios of each pair, its 95 %% range (wide: more than the allowance, too\n"
         "few runs to tell), and the pairs\n");
  printf("%-10s %-58s %5s %10s %10s %7s %17s %6s %-6s %s\n", "picture", "figure", "cores", "default",
         "1 thread", "ratio", "95% range", "target", "result", "n");
  for (const Row& r : rows) {
    if (!r.one) continue;
    double lo, hi;
    const double ratio = paired_ratio(*r.ours, *r.one, &lo, &hi);
    const bool wide = (hi - lo) / 2 > r.one_target - 1;
    char range[32], target[16];
    snprintf(range, sizeof range, "%.3f-%.3f%s", lo, hi, wide ? " wide" : "");
    snprintf(target, sizeof target, "%.2fx", r.one_target);
    printf("%-10s %-58s %5s %10s %10s %6.3fx %17s %6s %-6s %zu\n", r.picture.c_str(), r.figure.c_str(),
           r.cores.c_str(), format_ms(quantile(*r.ours, 0.5)).c_str(), format_ms(quantile(*r.one, 0.5)).c_str(),
           ratio, range, target, ratio <= r.one_target ? "PASS" : "MISS", std::min(r.ours->size(), r.one->size()));
  }
}

void print_after_idle_notes(const std::vector<Picture>& pictures, std::vector<Samples>& samples) {
  const struct {
    const char* name;
    const char* label;
  } figures[] = {{"idle_program", "jpgtest"}, {"idle_program/1", "jpgtest, JDEC_THREADS=1"}, {"idle_peer", "peer"}};
  for (size_t i = 0; i < pictures.size(); i++) {
    if (samples[i]["idle_program"].empty()) continue;
    printf("%dx%d after %u s idle, each run in ms, and the runs over twice their median:\n", pictures[i].width,
           pictures[i].height, kIdleSeconds);
    for (const auto& figure : figures) {
      const std::vector<double>& v = samples[i][figure.name];
      const double median = quantile(v, 0.5);
      size_t slow = 0;
      printf("  %-24s", figure.label);
      for (double ns : v) {
        printf(" %.2f", ns / 1e6);
        slow += ns > 2 * median ? 1 : 0;
      }
      printf("  (slow: %zu of %zu)\n", slow, v.size());
    }
  }
}

void print_breakdown(const std::vector<Picture>& pictures, std::vector<Samples>& samples,
                     int children) {
  const char* steps[] = {"init", "params", "create", "decode", "swap", "free", "total", "faults"};
  const char* memory_names[] = {"create", "pages4k", "hugepage", "pretouched", "warmed", "fresh4k"};
  const int kinds = 6;
  printf("\nThe call's steps (medians in ms; %d fresh processes each):\n", children);
  printf("%-10s %-17s", "picture", "call");
  for (const char* step : steps) printf(" %7s", step);
  printf(" %7s\n", "vs ref");
  auto print_row = [&](const Picture& p, const std::string& call, Samples& s,
                       const std::string& prefix, double reference, const std::string& suffix = "") {
    printf("%-10s %-17s", (std::to_string(p.width) + "x" + std::to_string(p.height)).c_str(),
           call.c_str());
    for (const char* step : steps) {
      double median = quantile(s[prefix + step + suffix], 0.5);
      if (strcmp(step, "faults") == 0)
        printf(" %7.0f", median);
      else
        printf(" %7.3f", median / 1e6);
    }
    printf(" %6.2fx\n", quantile(s[prefix + "total" + suffix], 0.5) / reference);
  };
  for (size_t i = 0; i < pictures.size(); i++) {
    const Picture& p = pictures[i];
    if (!p.kind.empty()) continue;
    std::vector<Samples> by_kind(kinds);
    Samples reference;
    Reference ref;
    reference_open(ref, p.jpeg);
    for (int c = 0; c < children; c++) {
      for (int kind = 0; kind < kinds; kind++)
        run_child("jpgbench_first",
                  {"--breakdown", p.path, std::to_string(kind), std::to_string(p.width),
                   std::to_string(p.height)},
                  by_kind[kind]);
      reference_decode(ref, p.jpeg);
      int64_t t0 = now_ns();
      reference_decode(ref, p.jpeg);
      reference["ref"].push_back(double(now_ns() - t0));
    }
    tjDestroy(ref.handle);
    for (int kind = 0; kind < kinds; kind++)
      print_row(p, std::string("first, ") + memory_names[kind], by_kind[kind], "",
                quantile(reference["ref"], 0.5));
    const std::string most = std::to_string(most_cores());
    print_row(p, "later, " + most + " cores", samples[i], "later_", quantile(samples[i]["later_ref@" + most], 0.5),
              "@" + most);
    fflush(stdout);
  }
  printf(
      "First call, the image's memory from: create, image_create as jpgloadm calls it (the block\n"
      "the facility filled in at open where the picture fits it, else fresh 4 KiB pages); pages4k\n"
      "and hugepage, a mapping in 4 KiB or 2 MiB pages, populated inside the call, at any size;\n"
      "fresh4k, fresh 4 KiB pages the decode faults.\n"
      "Not allowed, shown as floors:\n"
      "pretouched writes the image before the timer; warmed also runs one whole decode before\n"
      "it. vs ref: against the reference timed between these processes; for later calls,\n"
      "against the reference timed after each.\n");
}

std::vector<Row> table_rows(const std::vector<Picture>& pictures, std::vector<Samples>& samples, bool busy) {
  // Targets by core count (1, 2, 4; the full mask as 4) for 640x480 and 1920x1080.
  const double first_targets[2][3] = {{1.30, 1.10, 1.05}, {1.15, 1.05, 0.95}};
  const double later_targets[2][3] = {{1.05, 0.80, 0.70}, {1.10, 0.90, 0.70}};
  const int cores[4] = {1, 2, 4, kAllCores};
  std::vector<Row> rows;
  auto add = [&](Row row, std::vector<double>* one) {
    if (row.ours->empty()) return;
    if (one && !one->empty()) row.one = one;
    rows.push_back(row);
  };
  for (size_t i = 0; i < pictures.size(); i++) {
    const Picture& p = pictures[i];
    const std::string name = std::to_string(p.width) + "x" + std::to_string(p.height);
    const int size = p.width > 640 ? 1 : 0;
    Samples& s = samples[i];
    if (!s["program"].empty()) {
      // Restart markers: 0.40, half busy 0.60; 1920x1080: 0.95, half busy 1.00; 640x480: 1.10.
      const double target = !p.kind.empty() ? (busy ? 0.60 : 0.40) : size ? (busy ? 1.00 : 0.95) : busy ? 0 : 1.10;
      add({name, "jpgtest's reported time (first call)" + (p.kind.empty() ? "" : ", " + p.kind), "all",
           &s["program"], &s["ref_fresh"], target},
          &s["program/1"]);
      const std::string idle = "after " + std::to_string(kIdleSeconds) + " s idle";
      add({name, "jpgtest's reported time (first call), " + idle, "all", &s["idle_program"], &s["ref_idle"], target},
          &s["idle_program/1"]);
      add({name, "peer, " + idle + " (fresh)", "1", &s["idle_peer"], &s["ref_idle"], 0}, nullptr);
    }
    if (!p.kind.empty()) {
      if (p.kind == "arithmetic") {
        add({name, "later jpgloadm, arithmetic", "all", &s["later@all"], &s["ref@all"], 0}, &s["later@all/1"]);
        Row cpu{name, "later jpgloadm's CPU time, arithmetic", "all", &s["later_cpu@all"], &s["ref@all"], 0};
        cpu.one_target = 1.30;
        add(cpu, &s["later_cpu@all/1"]);
        continue;
      }
      // Restart streams: 0.45 / 0.35; bands elsewhere below 1.0; progressive never above 1.05.
      const double target = p.kind == "restart per MCU row" ? (size ? 0.35 : 0.45)
                            : p.kind == "progressive"       ? 1.05
                                                            : 1.00;
      const std::string most = std::to_string(most_cores());
      add({name, "later jpgloadm, " + p.kind, most, &s["later@" + most], &s["ref@" + most], target},
          &s["later@" + most + "/1"]);
      continue;
    }
    for (int k = 0; k < 4; k++) {
      const std::string n = variant(cores[k]);
      add({name, "first jpgloadm (fresh process)", n.substr(1), &s["first" + n], &s["ref_fresh"],
           first_targets[size][std::min(k, 2)]},
          &s["first" + n + "/1"]);
    }
    add({name, "first call, fresh 4 KiB pages (fresh process)", "all", &s["first_fresh4k@all"], &s["ref_fresh"], 0},
        &s["first_fresh4k@all/1"]);
    for (int k = 0; k < 4; k++) {
      const std::string n = variant(cores[k]);
      add({name, "later jpgloadm (img reused)", n.substr(1), &s["later" + n], &s["ref" + n],
           later_targets[size][std::min(k, 2)]},
          &s["later" + n + "/1"]);
    }
    add({name, "later call, fresh 4 KiB pages", "all", &s["later_fresh4k@all"], &s["ref@all"], 0},
        &s["later_fresh4k@all/1"]);
    add({name, "later call, fresh huge pages", "all", &s["later_freshhuge@all"], &s["ref@all"], 0},
        &s["later_freshhuge@all/1"]);
    if (busy) continue;
    add({name, "rgbatobgra vs memcpy", "1", &s["swap@1"], &s["memcpy@1"], 1.00}, nullptr);
    add({name, "first tjDecompress2 (fresh process)", "1", &s["first_ref"], &s["ref_fresh"], 0}, nullptr);
    add({name, "peer: handle, header, buffer, decode (fresh)", "1", &s["peer"], &s["ref_fresh"], 0}, nullptr);
  }
  return rows;
}

bool print_notes(const std::vector<Picture>& pictures, std::vector<Samples>& samples) {
  bool same = true;
  for (size_t i = 0; i < pictures.size(); i++) {
    Samples& s = samples[i];
    const Picture& p = pictures[i];
    bool warm = false;
    for (const auto& entry : s) warm = warm || (entry.first.compare(0, 6, "later@") == 0 && !entry.second.empty());
    if (!warm) continue;  // only the real program ran on it in this pass
    if (p.kind.empty()) {
      printf("%dx%d: reference %.3f ms between fresh processes, %.3f ms in a warm loop; page faults "
             "in the first call on all cores: jpgloadm %.0f",
             p.width, p.height, quantile(s["ref_fresh"], 0.5) / 1e6, quantile(s["ref@all"], 0.5) / 1e6,
             quantile(s["first_faults@all"], 0.5));
      if (!s["first_ref_faults"].empty()) printf(", tjDecompress2 %.0f", quantile(s["first_ref_faults"], 0.5));
      printf("\n");
    }
    bool checked = false;
    for (const auto& entry : s) {
      if (entry.first.compare(0, 8, "max_diff") != 0) continue;
      checked = true;
      if (!entry.second.empty() && entry.second[0] == 0) continue;
      printf("error: %dx%d %s: jpgloadm's pixels differ from the reference's by up to %g per byte (%s)\n",
             p.width, p.height, p.kind.c_str(), entry.second.empty() ? -1.0 : entry.second[0],
             entry.first.c_str());
      same = false;
    }
    if (!checked) {
      printf("error: %dx%d %s: no comparison with the reference\n", p.width, p.height, p.kind.c_str());
      same = false;
    }
  }
  return same;
}

}  // namespace bench
