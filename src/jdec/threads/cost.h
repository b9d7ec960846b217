// How many threads a whole-image read should use: the expected gain of each further thread
// weighed against what it costs to wake or start one, and how the decode speeds it weighs are
// learned from the reads this process has timed. Pure functions; threads/choice.cpp holds the
// learned state and asks the system for the rest of a read's shape.
//
// How the speeds are learned. A read's decode time is its pixels times a speed in ns a pixel,
// one for each coding (Huffman with subsampled chroma, Huffman with none, arithmetic). Each
// coding has two learned speeds:
//   one thread: a one-thread read's time (the decompressor's start to its end) over its pixels;
//   bands:      a banded read's time, less what the model puts down to starting or waking the
//               threads and to fresh pages, over the pixels its pieces amount to on that many
//               threads (balanced skipping bands, or streams with their extra share): the speed
//               each thread decoded at, its share of the machine's memory and caches included.
//               Only reads on threads that existed already: new threads' first bands cost more
//               than the model's start costs say.
// The first observation of a speed replaces what stood for it; later ones move it towards the
// observation, by half the difference when faster and by an eighth when slower (never more than
// fourfold at once), so that a read slowed by page faults or a preempted thread moves it little
// and the speed stays near what the machine does when nothing gets in the way. A one-thread read
// also moves a slower band speed an eighth of the way towards the one-thread one: the threads
// of a read that was slow in bands (a busy moment) get another try after a few. Reads under
// kCostMinPixels teach nothing: their fixed costs would pass for speed. A speed not yet observed
// is taken from the other one of its coding, else from another coding scaled by the reference
// ratios between codings (kCost), else from kCost's prior: a fast machine's speed, so that the
// first read of a process (nothing measured yet) gets threads only where they pay even there.
#ifndef JDEC_COST_H
#define JDEC_COST_H

#include <cstdint>

// How a read's pieces begin: bands that skip the rows above them (entropy-decoding them),
// streams cut at restart markers, or streams whose starts were found in the data.
enum class PieceKind { skip_bands, restart_streams, found_streams };

// The codings whose speeds are learned apart.
enum Coding { kHuffmanSubsampled, kHuffmanFull, kArithmetic, kCodings };

struct ReadShape {
  uint64_t pixels = 0;      // output pixels
  PieceKind kind = PieceKind::skip_bands;
  bool arithmetic = false;  // arithmetic-coded (never skip bands)
  bool full_chroma = false; // no component subsampled (skipping costs more)
  bool pool_started = false;  // threads exist already
  bool output_fresh = false;  // the output's pages look untouched (first faults inside the read)
  int cores = 1;            // the cores the read may use (its affinity mask, the cgroup quota)
  double busy = 0;          // of those cores, the share other work keeps busy now
  double one_ns_per_pixel = 7;   // the decode speed on one thread (cost_speeds)
  double band_ns_per_pixel = 7;  // a band's speed on each of several threads (cost_speeds)
};

// The smallest picture the benchmark times threads on is 640 x 480: below this the model's
// gain is never checked against a measurement, so one thread decodes.
constexpr uint64_t kCostMinPixels = 200000;

Coding cost_coding(const ReadShape& shape);

// Threads to use, the caller included, from 1 (one thread) up to shape.cores.
int cost_threads(const ReadShape& shape);

// Whether any thread count up to `most` could pay for this read on an idle machine, the other
// facts of `shape` (cores, busy, output_fresh) left unknown: false means one thread, without
// asking the system anything.
bool cost_may_pay(const ReadShape& shape, int most);

// The share (0..1) of a read's `cores` that `others` threads ready to run keep busy, on a
// machine of `online` cores. The others are placed where the machine has room, as the kernel
// moves threads that are not pinned onto idle cores: the read's cores count as free as far as
// the machine's free cores go.
double cost_busy_share(int cores, int others, int online);

// The model's constants (cost.cpp says which benchmark row measures each). Times in ns.
struct CostConstants {
  double prior_ns_per_pixel;  // one thread, Huffman, subsampled chroma, before anything is measured
  double full_ratio;          // Huffman with no component subsampled, against subsampled chroma
  double arithmetic_ratio;    // arithmetic-coded, against Huffman with subsampled chroma
  double skip_share;        // skipping a row against decoding it, subsampled chroma
  double skip_share_full;   // the same with no component subsampled
  double stream_share;      // a stream's extra work (headers, neighbouring rows) against its rows
  double start_ns;          // the caller's cost to start one new thread, the process's first ones
  double start_latency_ns;  // from that until the last new thread runs, beyond start_ns each
  double wake_ns;           // the caller's cost to wake one kept thread
  double wake_latency_ns;   // from that until the last one runs, beyond wake_ns each
  double fault_ns;          // a fresh 4 KiB page written by one thread
  double fault_shared;      // wall time of fresh pages on several threads, against one
  double fault_huge_ns;     // a fresh huge page's 4 KiB worth, written by one thread
  double fault_huge_shared; // the same with more threads than huge pages, against one: they
                            // wait for each other's zeroing of the pages they share
  double pay;               // more threads only when they bring the time below this share
};
extern const CostConstants kCost;

// The model's expected time in ns of the read on `threads` threads (1: one thread).
double cost_expected_ns(const ReadShape& shape, int threads);

// The wall time in ns a 4 KiB page's worth of fresh output of `bytes` costs when `threads`
// threads write their own shares of it, in 4 KiB or in huge pages.
double cost_fault_ns(double bytes, int threads, bool huge);

// ---- Learning -------------------------------------------------------------------------------

// What has been learned: ns a pixel by coding, 0 where nothing was observed yet.
struct LearnedSpeeds {
  double one[kCodings] = {};
  double band[kCodings] = {};
};

// The one-thread and band speeds a read of `coding` uses, from what has been learned.
void cost_speeds(const LearnedSpeeds& learned, Coding coding, double* one_ns_per_pixel, double* band_ns_per_pixel);

// The speed a finished read on `threads` threads (1: one thread) that took `elapsed_ns` shows,
// in ns a pixel, for LearnedSpeeds::one (threads 1) or ::band; 0 when it tells nothing (a small
// picture, threads started by the read, or a time the model's fixed costs account for mostly).
double cost_observed_speed(const ReadShape& shape, int threads, double elapsed_ns);

// A learned speed (0: none yet) after one more observation (0: none, no change).
double cost_learn(double learned, double observed);

// The band speed after a one-thread read that left the one-thread speed at `one`: a band speed
// slower than that moves an eighth of the way towards it, so that threads judged slow once (a
// busy moment) are tried again after a few reads, and learned again if they are still slow.
double cost_relax_band(double band, double one);

#endif
