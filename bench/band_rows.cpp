// jpgbench_bands: the banded read's own work on forced threads, in this process through the
// library's static build (whose test controls force the threads and the finder): photo-like pictures without restart markers, their row starts found by the one-thread
// finder and by the parallel walk, and with a restart marker per MCU row; wall time and the
// process's CPU time of each read against the reference timed between them.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "api/jdec_testing.h"
#include "bench_util.h"
#include "jdec.h"
#include "jpgbench.h"
#include "mkjpeg.h"

namespace bench {
namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One whole-image read of jpeg into out (BGRA); its wall and CPU time, and the bands it ran.
void timed_read(const std::vector<unsigned char>& jpeg, int width, int height, std::vector<unsigned char>& out,
                double* wall, double* cpu, int* bands) {
  JD_PROPERTIES p;
  jdInit(&p);
  p.JPGBytes = jpeg.data();
  p.JPGSizeBytes = int32_t(jpeg.size());
  if (jdRead(&p, JD_BUFF_READPARAMS) != JD_OK) fail("cannot read the picture's header");
  p.DIBBytes = out.data();
  p.DIBWidth = width;
  p.DIBHeight = height;
  p.DIBChannels = 4;
  p.DIBColor = JD_BGRA;
  p.DIBPadBytes = 0;
  const double c0 = process_cpu_ns();
  const int64_t t0 = now_ns();
  const int32_t status = jdRead(&p, JD_BUFF_READWHOLEIMAGE);
  *wall = double(now_ns() - t0);
  *cpu = process_cpu_ns() - c0;
  jdFree(&p);
  if (status != JD_OK) fail("the read failed");
  *bands = jdec_testing_last_bands(nullptr);
}

void print_band_rows(bool quick, int threads) {
  struct Case {
    int width, height;
    bool restart;      // a restart marker per MCU row
    bool full_chroma;  // 4:4:4 q95, else 4:2:0 q85
  };
  const Case cases[] = {{1920, 1080, false, false}, {3000, 2000, false, false}, {1920, 1080, false, true},
                        {1920, 1080, true, false},  {3000, 2000, true, false}};
  // stretches: the parallel walk's (-1 the read's choice), 0 the one-thread finder.
  struct Finder {
    const char* name;
    int stretches;
  };
  const Finder finders[] = {{"one-thread finder", 0}, {"parallel walk", -1}};
  printf("\nThe banded read on %d forced threads, later calls (medians; wall and CPU time of the read\n"
         "against the reference's wall time; the reference and each read taken in turn every round):\n", threads);
  printf("%-14s %-30s %10s %10s %8s %8s %7s\n", "picture", "read", "wall", "reference", "wall", "cpu", "bands");
  for (const Case& c : cases) {
    mkjpeg::EncodeOptions options;
    if (c.full_chroma) {
      options.sampling = mkjpeg::sampling_444();
      options.quality = 95;
    }
    if (c.restart) options.restart_interval = (c.width + 15) / 16;
    const std::vector<unsigned char> jpeg = mkjpeg::encode_jpeg(mkjpeg::photo(c.width, c.height), options);
    Reference ref;
    reference_open(ref, jpeg);
    std::vector<unsigned char> out(size_t(c.width) * c.height * 4, 1);
    std::vector<Finder> used;
    for (const Finder& f : finders)
      if (!c.restart || f.stretches == 0) used.push_back(f);
    std::vector<std::vector<double>> wall(used.size()), cpu(used.size());
    std::vector<int> bands(used.size());
    std::vector<double> reference;
    jdec_testing_set_bands(threads, 0);
    const int rounds = quick ? 3 : std::max(40, int(150.0 * 1920 * 1080 / (double(c.width) * c.height)));
    for (int round = -3; round < rounds; round++) {
      const int64_t t0 = now_ns();
      reference_decode(ref, jpeg);
      const double r = double(now_ns() - t0);
      for (size_t k = 0; k < used.size(); k++) {
        jdec_testing_set_finder_stretches(used[k].stretches);
        double w, u;
        timed_read(jpeg, c.width, c.height, out, &w, &u, &bands[k]);
        if (round < 0) continue;
        wall[k].push_back(w);
        cpu[k].push_back(u);
      }
      if (round >= 0) reference.push_back(r);
    }
    const double ref_ms = median(reference);
    const std::string picture = std::to_string(c.width) + "x" + std::to_string(c.height) + (c.full_chroma ? " 444" : "");
    for (size_t k = 0; k < used.size(); k++) {
      const std::string read = c.restart ? std::string("restart streams") : std::string("found streams, ") + used[k].name;
      printf("%-14s %-30s %10.3f %10.3f %7.3fx %7.3fx %7d\n", picture.c_str(), read.c_str(), median(wall[k]) / 1e6,
             ref_ms / 1e6, median(wall[k]) / ref_ms, median(cpu[k]) / ref_ms, bands[k]);
    }
  }
  jdec_testing_set_bands(0, 0);
  jdec_testing_set_finder_stretches(-1);
}

}  // namespace
}  // namespace bench

// jpgbench_bands [--quick] [--threads N]
int main(int argc, char** argv) {
  bool quick = false;
  int threads = 8;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (strcmp(argv[i], "--threads") == 0 && i + 1 < argc && atoi(argv[i + 1]) >= 2) {
      threads = atoi(argv[++i]);
    } else {
      fprintf(stderr, "usage: jpgbench_bands [--quick] [--threads N]\n");
      return 2;
    }
  }
  try {
    bench::print_band_rows(quick, threads);
  } catch (const std::exception& e) {
    bench::fail(std::string("cannot make the pictures: ") + e.what());
  }
  return 0;
}
