// The thread count of one whole-image read: the cost model (threads/cost.h) fed with the facts of
// the read, of the machine and of the speeds this process has measured. The system is asked
// (the affinity mask, the cgroup quota, the load, the output's pages) only for a read that could
// use threads at the speeds learned; the reads' own times teach the speeds (choice_*_done).
// Thread-safe: reads on several threads choose and learn at once, without a lock.
#ifndef JDEC_CHOICE_H
#define JDEC_CHOICE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "threads/cost.h"

// What the header tells of a read, and where its output goes.
struct ReadFacts {
  uint64_t pixels = 0;
  bool arithmetic = false;
  bool full_chroma = false;   // no component subsampled
  const void* output = nullptr;  // the output rows' memory, lowest address first
  size_t output_bytes = 0;
  int forced = 0;             // a thread count a test forces (0: the model's)
};

// From the header that `header` has read.
ReadFacts read_facts(j_decompress_ptr header);

struct ThreadChoice {
  ReadShape shape;
  int forced = 0;
  int cap = 0;                // JDEC_THREADS (0: none)
  int64_t started_ns = 0;     // when the choice began: a banded read's time runs from here
};

// Begins the choice of a read: false when it stays on one thread whatever its pieces (a small
// picture, JDEC_THREADS=1, or no thread count could pay at the speeds learned), with nothing
// asked of the system; otherwise the system is asked, once.
bool choice_begin(const ReadFacts& facts, ThreadChoice* choice);

// Threads for the read cut into pieces of `kind`, from 1 (one thread): forced, or the model's
// choice within JDEC_THREADS's cap.
int choice_threads(const ThreadChoice& choice, PieceKind kind);

// A banded read of the choice, on `threads` threads in pieces of `kind`, has just ended well:
// its time from choice_begin teaches the band speed.
void choice_band_read_done(const ThreadChoice& choice, PieceKind kind, int threads);

// A one-thread decode of `facts` that took `elapsed_ns` (choice_clock_ns) has ended well: it
// teaches the one-thread speed.
void choice_one_thread_done(const ReadFacts& facts, int64_t elapsed_ns);

// A monotonic clock in ns.
int64_t choice_clock_ns();

#endif
