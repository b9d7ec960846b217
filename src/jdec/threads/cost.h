// How many threads a whole-image read should use: the expected gain of each further thread
// weighed against what it costs to wake or start one. A pure function of the read's shape.
#ifndef JDEC_COST_H
#define JDEC_COST_H

#include <cstdint>

// How a read's pieces begin: bands that skip the rows above them (entropy-decoding them),
// streams cut at restart markers, or streams whose starts were found in the data.
enum class PieceKind { skip_bands, restart_streams, found_streams };

struct ReadShape {
  uint64_t pixels = 0;      // output pixels
  PieceKind kind = PieceKind::skip_bands;
  bool arithmetic = false;  // arithmetic-coded (never skip bands)
  bool full_chroma = false; // no component subsampled (skipping costs more)
  bool pool_started = false;  // threads exist already
  bool output_fresh = false;  // the output's pages look untouched (first faults inside the read)
  int cores = 1;            // pool_threads_available()
  double busy = 0;          // busy_share(): of all cores, the share other work keeps busy now
};

// The smallest picture the benchmark times threads on is 640 x 480: below this the model's
// gain is never checked against a measurement, so one thread decodes.
constexpr uint64_t kCostMinPixels = 200000;

// Threads to use, the caller included, from 1 (one thread) up to shape.cores.
int cost_threads(const ReadShape& shape);

// The model's constants (cost.cpp says which benchmark row measures each). Times in ns.
struct CostConstants {
  double decode_ns_per_pixel;             // one thread, Huffman, subsampled chroma
  double decode_ns_per_pixel_full;        // one thread, Huffman, no component subsampled
  double decode_ns_per_pixel_arithmetic;  // one thread, arithmetic-coded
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

#endif
