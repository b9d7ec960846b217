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

void print_band_rows(bool quick) {
  struct Case {
    int width, height;
    bool restart;  // a restart marker per MCU row
  };
  const Case cases[] = {{1920, 1080, false}, {3000, 2000, false}, {1920, 1080, true}, {3000, 2000, true}};
  // stretches: the parallel walk's (-1 the read's choice), 0 the one-thread finder.
  const struct {
    const char* name;
    int stretches;
  } finders[] = {{"one-thread finder", 0}, {"parallel walk", -1}};
  const int threads = 8;
  printf("\nThe banded read on %d forced threads, later calls (medians; wall and CPU time of the read\n"
         "against the reference's wall time, timed between them):\n", threads);
  printf("%-10s %-30s %10s %10s %8s %8s %7s\n", "picture", "read", "wall", "reference", "wall", "cpu", "bands");
  for (const Case& c : cases) {
    mkjpeg::EncodeOptions options;
    if (c.restart) options.restart_interval = (c.width + 15) / 16;
    const std::vector<unsigned char> jpeg = mkjpeg::encode_jpeg(mkjpeg::photo(c.width, c.height), options);
    Reference ref;
    reference_open(ref, jpeg);
    std::vector<unsigned char> out(size_t(c.width) * c.height * 4, 1);
    for (const auto& f : finders) {
      if (c.restart && f.stretches != 0) continue;
      jdec_testing_set_bands(threads, 0);
      jdec_testing_set_finder_stretches(f.stretches);
      std::vector<double> wall, cpu, reference;
      int bands = 0;
      const int rounds = quick ? 3 : std::max(30, int(120.0 * 1920 * 1080 / (double(c.width) * c.height)));
      for (int round = -3; round < rounds; round++) {
        int64_t t0 = now_ns();
        reference_decode(ref, jpeg);
        const double r = double(now_ns() - t0);
        JD_PROPERTIES p;
        jdInit(&p);
        p.JPGBytes = jpeg.data();
        p.JPGSizeBytes = int32_t(jpeg.size());
        if (jdRead(&p, JD_BUFF_READPARAMS) != JD_OK) fail("cannot read the picture's header");
        p.DIBBytes = out.data();
        p.DIBWidth = c.width;
        p.DIBHeight = c.height;
        p.DIBChannels = 4;
        p.DIBColor = JD_BGRA;
        p.DIBPadBytes = 0;
        const double c0 = process_cpu_ns();
        t0 = now_ns();
        const int32_t status = jdRead(&p, JD_BUFF_READWHOLEIMAGE);
        const double w = double(now_ns() - t0), u = process_cpu_ns() - c0;
        jdFree(&p);
        if (status != JD_OK) fail("the read failed");
        bands = jdec_testing_last_bands(nullptr);
        if (round < 0) continue;
        wall.push_back(w);
        cpu.push_back(u);
        reference.push_back(r);
      }
      const double ref_ms = median(reference);
      const std::string picture = std::to_string(c.width) + "x" + std::to_string(c.height);
      const std::string read = c.restart ? std::string("restart streams") : std::string("found streams, ") + f.name;
      printf("%-10s %-30s %10.3f %10.3f %7.3fx %7.3fx %7d\n", picture.c_str(), read.c_str(), median(wall) / 1e6,
             ref_ms / 1e6, median(wall) / ref_ms, median(cpu) / ref_ms, bands);
    }
  }
  jdec_testing_set_bands(0, 0);
  jdec_testing_set_finder_stretches(-1);
}

}  // namespace
}  // namespace bench

// jpgbench_bands [--quick]
int main(int argc, char** argv) {
  const bool quick = argc == 2 && strcmp(argv[1], "--quick") == 0;
  if (argc > 2 || (argc == 2 && !quick)) {
    fprintf(stderr, "usage: jpgbench_bands [--quick]\n");
    return 2;
  }
  try {
    bench::print_band_rows(quick);
  } catch (const std::exception& e) {
    bench::fail(std::string("cannot make the pictures: ") + e.what());
  }
  return 0;
}
