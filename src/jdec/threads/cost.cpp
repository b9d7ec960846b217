#include "threads/cost.h"

#include <cmath>
#include <initializer_list>

// Each constant is measured by the jpgbench_model row named beside it (medians of 15, three
// runs, on the 15-core VM with other builds and tests on about 8-14 of its cores), or by the
// jpgbench row named.
const CostConstants kCost = {
    2.5,     // prior_ns_per_pixel: "Huffman 4:2:0 q85 decode" 2.7 on the fastest day seen here
             // (3.1-4.3 on 31 Dec 2026, 6.9-10.8 on another day): a faster machine's, so that
             // threads chosen before anything is measured pay even there
    2.8,     // full_ratio: "Huffman 4:4:4 q95 decode" 2.5-3.1 times "Huffman 4:2:0 q85 decode"
    7.0,     // arithmetic_ratio: "arithmetic 4:2:0 q85 decode" 5.5-7.9 times the same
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
// A banded read whose fixed costs (waking the threads, the faults) the model puts above this share
// of its time teaches no speed: what is left is too small a part of it to be the decode's.
constexpr double kFixedShareMost = 0.5;
// A learned speed follows a faster observation by this share of the difference, a slower one by
// the next, and never moves more than kLearnMostStep times at once.
constexpr double kLearnFaster = 0.5;
constexpr double kLearnSlower = 0.125;
constexpr double kLearnMostStep = 4;

// The read's time with its fresh output pages either 4 KiB or huge ones.
double expected_ns(const ReadShape& s, int threads, bool huge) {
  const double decode = (threads <= 1 ? s.one_ns_per_pixel : s.band_ns_per_pixel) * double(s.pixels);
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

double coding_ratio(Coding c) {
  return c == kArithmetic ? kCost.arithmetic_ratio : c == kHuffmanFull ? kCost.full_ratio : 1.0;
}

}  // namespace

Coding cost_coding(const ReadShape& shape) {
  return shape.arithmetic ? kArithmetic : shape.full_chroma ? kHuffmanFull : kHuffmanSubsampled;
}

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

bool cost_may_pay(const ReadShape& shape, int most) {
  ReadShape s = shape;
  s.cores = most;
  s.busy = 0;
  s.kind = s.kind == PieceKind::skip_bands ? PieceKind::restart_streams : s.kind;
  for (bool fresh : {false, true}) {
    s.output_fresh = fresh;
    if (cost_threads(s) > 1) return true;
  }
  return false;
}

void cost_speeds(const LearnedSpeeds& learned, Coding coding, double* one_ns_per_pixel, double* band_ns_per_pixel) {
  double one = learned.one[coding], band = learned.band[coding];
  if (one <= 0) one = band;
  if (band <= 0) band = one;
  if (one <= 0) {
    // Nothing of this coding yet: another coding's speed, scaled, else the prior.
    double base = kCost.prior_ns_per_pixel;
    for (int c = 0; c < kCodings; c++) {
      const double seen = learned.one[c] > 0 ? learned.one[c] : learned.band[c];
      if (seen > 0) {
        base = seen / coding_ratio(static_cast<Coding>(c));
        break;
      }
    }
    one = band = base * coding_ratio(coding);
  }
  *one_ns_per_pixel = one;
  *band_ns_per_pixel = band;
}

double cost_observed_speed(const ReadShape& shape, int threads, double elapsed_ns) {
  if (shape.pixels < kCostMinPixels || elapsed_ns <= 0) return 0;
  ReadShape s = shape;
  if (threads <= 1) return elapsed_ns / double(s.pixels);
  // A pool's new threads cost far more before their first band than start_ns and
  // start_latency_ns hold (their memory arenas, the engine's per-thread state, their stacks'
  // pages): 1920 x 1080 took 7.1 ms on a first call against 3.8 later, both on threads.
  if (!s.pool_started) return 0;
  // The expected time is fixed costs plus the pieces' time, which grows with the band speed.
  s.band_ns_per_pixel = 0;
  const double fixed = cost_expected_ns(s, threads);
  s.band_ns_per_pixel = 1;
  const double per_unit = cost_expected_ns(s, threads) - fixed;
  if (per_unit <= 0 || fixed > kFixedShareMost * elapsed_ns) return 0;
  return (elapsed_ns - fixed) / per_unit;
}

double cost_learn(double learned, double observed) {
  if (observed <= 0) return learned;
  if (learned <= 0) return observed;
  if (observed > learned * kLearnMostStep) observed = learned * kLearnMostStep;
  if (observed < learned / kLearnMostStep) observed = learned / kLearnMostStep;
  return learned + (observed - learned) * (observed < learned ? kLearnFaster : kLearnSlower);
}

double cost_relax_band(double band, double one) {
  return band > one && one > 0 ? band + (one - band) * kLearnSlower : band;
}

double cost_busy_share(int cores, int others, int online) {
  if (cores <= 0 || online <= 0 || others <= 0) return 0;
  const int machine_free = online - others;
  const int free = machine_free <= 0 ? 0 : machine_free < cores ? machine_free : cores;
  return 1.0 - double(free) / double(cores);
}
