#include "threads/cost.h"

#include <cmath>
#include <initializer_list>

// Each constant is measured by the jpgbench_model row named beside it (medians of 15, three
// runs, on the 15-core VM with other builds and tests on about 8-14 of its cores), or by the
// jpgbench row named.
const CostConstants kCost = {
    7.0,     // decode_ns_per_pixel: "Huffman 4:2:0 q85 decode" 6.9-10.8
    17.5,    // decode_ns_per_pixel_full: "Huffman 4:4:4 q95 decode" 17.5-26.1
    38.5,    // decode_ns_per_pixel_arithmetic: "arithmetic 4:2:0 q85 decode" 38.4-51.7
    0.37,    // skip_share: "Huffman 4:2:0 q85 skip" 0.36-0.39
    0.57,    // skip_share_full: "Huffman 4:4:4 q95 skip" 0.55-0.60
    0.40,    // stream_share: jpgbench's "1920x1080 later jpgloadm, restart per MCU row" on 4
             // cores against "later jpgloadm" on 1, idle: 0.372 / 1.02 = (1 + 0.43) / 4
    120000,  // start_ns: "start 3, the process's first", the caller's part, 250-550 us for 3
    150000,  // start_latency_ns: the same row, the last one running, beyond the caller's part
    8000,    // wake_ns: "wake N kept", the caller's part, 6-11 us a thread
    40000,   // wake_latency_ns: "wake N kept", the last one running, 20-70 us beyond
    3000,    // fault_ns: "... 4 KiB, 1 thread" 2.5-4.2 us
    0.6,     // fault_shared: "... 4 KiB, 4 threads" and "7.9 MiB huge, 4 threads" against 1 thread
    1000,    // fault_huge_ns: "... huge, 1 thread" 0.5-1.5 us
    3.5,     // fault_huge_shared: "1.2 MiB huge, 2 threads" / "4 threads" against 1 thread, 3.0-4.6
    0.90,    // pay: a margin for what the model leaves out (a busy machine, a worker late)
};

namespace {

// Beyond 4 threads a skipping band pays more for the rows it skips than another thread saves;
// streams skip nothing and keep gaining up to about 8.
constexpr int kMaxSkipThreads = 4;
constexpr int kMaxStreamThreads = 8;
double decode_ns(const ReadShape& s) {
  const double rate = s.arithmetic    ? kCost.decode_ns_per_pixel_arithmetic
                      : s.full_chroma ? kCost.decode_ns_per_pixel_full
                                      : kCost.decode_ns_per_pixel;
  return rate * double(s.pixels);
}

// The read's time with its fresh output pages either 4 KiB or huge ones.
double expected_ns(const ReadShape& s, int threads, bool huge) {
  const double decode = decode_ns(s);
  const double bytes = double(s.pixels) * 4;
  const double faults = s.output_fresh ? bytes / 4096 * cost_fault_ns(bytes, threads, huge) : 0;
  if (threads <= 1) return decode + faults;
  const double n = threads;
  double pieces;
  if (s.kind == PieceKind::skip_bands) {
    // Balanced bands: each costs skip x its first row + its rows, the same for all.
    const double f = s.arithmetic ? 1.0 : s.full_chroma ? kCost.skip_share_full : kCost.skip_share;
    double keep = 1;
    for (int i = 0; i < threads; i++) keep *= 1 - f;
    pieces = decode * f / (1 - keep);
  } else {
    pieces = decode * (1 + kCost.stream_share) / n;
  }
  const double threads_ns = s.pool_started ? (n - 1) * kCost.wake_ns + kCost.wake_latency_ns
                                           : (n - 1) * kCost.start_ns + kCost.start_latency_ns;
  return pieces + faults + threads_ns;
}

}  // namespace

double cost_fault_ns(double bytes, int threads, bool huge) {
  const double one = huge ? kCost.fault_huge_ns : kCost.fault_ns;
  if (threads <= 1) return one;
  // Threads that share a fresh huge page wait while one of them zeroes it.
  const double huge_pages = std::ceil(bytes / double(2 << 20));
  return one * (huge && threads > huge_pages ? kCost.fault_huge_shared : kCost.fault_shared);
}

double cost_expected_ns(const ReadShape& shape, int threads) {
  const double small = expected_ns(shape, threads, false);
  if (!shape.output_fresh) return small;
  const double huge = expected_ns(shape, threads, true);
  return small > huge ? small : huge;
}

int cost_threads(const ReadShape& shape) {
  if (shape.cores < 2 || shape.pixels < kCostMinPixels) return 1;
  const bool skipping = shape.kind == PieceKind::skip_bands;
  // Skipping arithmetic-coded rows costs as much as decoding them.
  if (skipping && shape.arithmetic) return 1;
  const int cap = skipping ? kMaxSkipThreads : kMaxStreamThreads;
  // A thread on a core that other work keeps busy waits for its turn, and its band with it,
  // for longer than a read takes: count only the cores likely free.
  const int free_cores = int(double(shape.cores) * (1 - shape.busy) + 0.5);
  const int most = free_cores < cap ? free_cores : cap;
  int best = 1;
  double best_ns = 0;
  for (int n = 2; n <= most; n++) {
    // Fresh output pages may be either size: threads must pay for both.
    bool pays = true;
    double worst = 0;
    for (bool huge : {false, true}) {
      if (huge && !shape.output_fresh) break;
      const double one = expected_ns(shape, 1, huge), many = expected_ns(shape, n, huge);
      if (many > kCost.pay * one) pays = false;
      if (many > worst) worst = many;
    }
    if (pays && (best == 1 || worst < best_ns)) {
      best = n;
      best_ns = worst;
    }
  }
  return best;
}
