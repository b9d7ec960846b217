// Where each MCU row of a sequential, Huffman-coded scan starts in the entropy-coded data, found
// by walking the codes with the file's own tables (no dequantising, no transform, no
// coefficients kept), on one thread or on several.
#ifndef JDEC_FINDER_H
#define JDEC_FINDER_H

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "read/array.h"

#include <jpeglib.h>

// Where each MCU row of a sequential Huffman-coded scan starts.
struct RowStart {
  uint64_t bit;  // byte offset in the file x 8 + bit within that byte (0 = its top bit); always a
                 // data byte, never a stuffed 0x00 (the end entry may be the marker after the scan)
  int dc[4];     // every scan component's DC predictor (absolute) before the row's first MCU
};

// One component of the scan, in the scan's order.
struct ScanComponent {
  int component;         // index in the frame (cinfo->comp_info)
  int h, v;              // blocks of it in one MCU: h across, v down (1 x 1 when not interleaved)
  int dc_table, ac_table;  // indexes into ScanLayout::dc / ac
};

// A Huffman table turned into lookups keyed by the next few bits of the data.
struct FinderTable {
  // DC: bits to take (low 5 bits, 0 = a code longer than the lookup), the size of a difference
  // still to read (bits 8..12), or the difference itself (bits 16..31).
  // AC: several run/size codes with their extra bits at once; see finder.cpp.
  Array<uint32_t> lookup;
  // The canonical code, for codes longer than the lookup: maxcode[l] the largest code of length l
  // (-1 none), valoffset[l] what turns such a code into an index into values.
  int32_t maxcode[18];
  int32_t valoffset[18];
  unsigned char values[256];
};

// What the finder reads from the header: the scan, its tables and its MCU grid.
struct ScanLayout {
  int components = 0;         // in the scan, 1 to 4
  ScanComponent comp[4] = {};
  int blocks_per_mcu = 0;     // sum of h x v
  FinderTable dc[4], ac[4];   // the tables the scan's components use (others left empty)
  int mcus_per_row = 0;
  int mcu_rows = 0;
  int mcu_height = 0;         // picture rows one MCU row covers
  int restart_interval = 0;   // MCUs an interval, 0 = no restart markers
  size_t data_start = 0;      // offset of the entropy-coded data's first byte (just past SOS)
};

// A condition variable with its mutex, for waits that are rare next to the changes they wait
// for: waiters block until their condition holds; whoever changes what a condition reads calls
// notify() after the change, which costs a load unless someone waits.
struct Signal {
  std::mutex lock;
  std::condition_variable changed;
  std::atomic<int> waiters{0};
  template <class Ready>
  void wait(Ready ready) {
    std::unique_lock<std::mutex> hold(lock);
    // Counted before the condition is read, and the change stored before notify() reads the
    // count (both sequentially consistent): a waiter either sees the change or is woken.
    waiters.fetch_add(1);
    changed.wait(hold, ready);
    waiters.fetch_sub(1);
  }
  void notify() {
    if (waiters.load() == 0) return;
    { std::lock_guard<std::mutex> hold(lock); }
    changed.notify_all();
  }
};

// How far a walk has published its row starts: rows[r] is final once load() exceeds r; it ends
// at mcu_rows + 1 when the walk succeeds and at -1 when it fails. A waiter blocks until the
// count it needs is there; a publish wakes the waiters only once that count is reached, so the
// walk pays for no wake-up a waiter would sleep through again.
struct RowProgress {
  std::atomic<int> found{0};
  std::atomic<int> wanted{INT32_MAX};  // the smallest count a waiter needs (under lock)
  std::mutex lock;
  std::condition_variable changed;
  int load() const { return found.load(std::memory_order_acquire); }
  void publish(int rows) {
    // The store before the load of `wanted`, and a waiter's store of it before its load of
    // `found` (all sequentially consistent): either the waiter sees the rows or it is woken.
    found.store(rows);
    if (rows >= 0 && rows < wanted.load()) return;
    std::lock_guard<std::mutex> hold(lock);
    wanted.store(INT32_MAX);
    changed.notify_all();
  }
  // Blocks until at least `rows` rows are final or the walk failed; returns load().
  int wait_for(int rows) {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      if (rows < wanted.load()) wanted.store(rows);
      const int now = found.load();
      if (now < 0 || now >= rows) return now;
      changed.wait(hold);
    }
  }
};

// Fills *out from the header that `header` (after jpeg_read_header on data) has read. False when
// the finder cannot walk this scan: progressive, arithmetic-coded, not 8-bit, a scan that does
// not hold every component, a table the scan uses missing or malformed.
bool scan_layout(const unsigned char* data, size_t size, j_decompress_ptr header, ScanLayout* out);

// Walks the entropy-coded data; rows[r] for every MCU row r, plus rows[mcu_rows] = the end of the
// last MCU (its bit position, the predictors after it). False when it cannot follow the data
// (damage, a code that is in no table, a marker where data should be, missing rows).
// rows holds mcu_rows + 1 entries (the caller's), cleared before the walk begins. With progress,
// each row's entry is published as it is found, so a band may start before the walk ends.
bool find_row_starts(const unsigned char* data, size_t size, const ScanLayout& layout,
                     RowStart* rows, RowProgress* progress = nullptr);

// Whether restart intervals [first, end) of the scan, interval k starting at byte starts[k] (just
// past the marker before it), each end as the one-thread decode needs for a band to give its
// status: only fill bits (fewer than 8) left before the marker, and the marker the next in turn.
// libjpeg counts bytes left there only at a later marker search, which a band cut off after that
// interval never makes. Never the scan's last interval (whose end the last band reads as it stands).
bool restart_intervals_clean(const unsigned char* data, size_t size, const ScanLayout& layout, const size_t* starts,
                             int first, int end);

// The pool's way of running jobs (pool_run has this form): job(index, slot, context) for every
// index in [0, jobs), on the calling thread (slot 0) and up to `helpers` others.
using FinderRunner = void (*)(int jobs, int helpers, void (*job)(int index, int slot, void* context),
                              void* context);

// How a parallel walk went.
struct FinderStats {
  int stretches = 0;  // jobs run (fewer than asked where the data is short); 0: one-thread walk
  int joined = 0;     // stretches joined where a state they recorded agreed with the true walk
  int rescanned = 0;  // stretches walked again from the true state
  bool fell_back = false;  // the parallel result was thrown away for the one-thread walk's
};

// The same result as find_row_starts, found by `stretches` jobs through run: each scans its own
// stretch of the data from a guessed start (or, with restart markers, from the first marker of
// its share of intervals), and each is joined to the one before where their states agree (one
// that never agrees is walked again from its true start). progress as for find_row_starts: the
// first stretch publishes its rows as it finds them, each later one all of its rows once it is
// joined, in order, while later stretches still run. Short of memory for the stretches, the
// one-thread walk gives the result.
bool find_row_starts_parallel(const unsigned char* data, size_t size, const ScanLayout& layout,
                              int stretches, FinderRunner run, int helpers, RowStart* rows,
                              RowProgress* progress = nullptr, FinderStats* stats = nullptr);

// The parallel walk for a caller that runs its jobs among jobs of its own (in one pool_run, say):
// start() sets it up, false when the walk cannot be split or there is no memory for it (the
// caller then walks on one thread); the caller runs run_job(i) for every i in [0, jobs()), each
// job once, started in increasing order (a job waits only for lower ones), then finish(). Rows
// (mcu_rows + 1 entries, the caller's) are published through progress as
// find_row_starts_parallel publishes them, -1 as soon as the walk is known to fail.
class ParallelWalk {
 public:
  ParallelWalk() = default;
  ~ParallelWalk();
  ParallelWalk(const ParallelWalk&) = delete;
  ParallelWalk& operator=(const ParallelWalk&) = delete;
  bool start(const unsigned char* data, size_t size, const ScanLayout& layout, int stretches, RowStart* rows,
             RowProgress* progress);
  int jobs() const;
  void run_job(int index);
  // After every job: whether every row was found, and how the walk went.
  bool finish(FinderStats* stats);

 private:
  struct State;
  State* state_ = nullptr;  // malloc'd, made and destroyed with the walk
};

#endif
