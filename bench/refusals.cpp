// How long the program's decode takes to refuse files built to cost far more work than their
// size (the decoder library's work budget and scan cap), as medians of jpgloadm calls in this
// process. Shown, never asserted.
#include <stdio.h>

#include <string>
#include <vector>

#include "bench_util.h"
#include "jdbind.h"
#include "jpgbench.h"
#include "jpgload.h"
#include "mkjpeg.h"
#include "screen.h"

namespace bench {

void print_refusals(bool quick) {
  const char* const names[] = {"bomb-huffman-4096-500", "bomb-arith-4096-500",         "bomb-claims-8191x32768",
                               "bomb-arith-claims-16384x16384", "bomb-arith-flat-4096", "budget-outside-4096",
                               "many-scans"};
  screen_open(640, 480, 32, 1, 0, 0);  // the headless facility: jpgloadm's image needs a screen
  loadjd();
  printf("\nRefusals: jpgloadm on files out of proportion to their size (median of %d calls)\n",
         quick ? 3 : 100);
  printf("%-32s %9s %7s %12s\n", "file", "bytes", "status", "time");
  for (const char* name : names) {
    std::vector<uint8_t> jpeg = mkjpeg::fixture(name);
    unsigned char* mem = jpeg.data();
    const int32_t size = int32_t(jpeg.size());
    std::vector<double> times;
    int32_t status = 0;
    for (int i = 0; i < (quick ? 3 : 100); i++) {
      const int64_t t0 = now_ns();
      status = jpgloadm(mem, size);
      times.push_back(double(now_ns() - t0));
    }
    printf("%-32s %9zu %7d %9.3f ms\n", name, jpeg.size(), status, quantile(times, 0.5) / 1e6);
  }
}

}  // namespace bench
