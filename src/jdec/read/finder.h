// Where each MCU row of a sequential, Huffman-coded scan starts in the entropy-coded data, found
// by walking the codes with the file's own tables (no dequantising, no transform, no
// coefficients kept), on one thread or on several.
#ifndef JDEC_FINDER_H
#define JDEC_FINDER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// Fills *out from the header that `header` (after jpeg_read_header on data) has read. False when
// the finder cannot walk this scan: progressive, arithmetic-coded, not 8-bit, a scan that does
// not hold every component, a table the scan uses missing or malformed.
bool scan_layout(const unsigned char* data, size_t size, j_decompress_ptr header, ScanLayout* out);

// Walks the entropy-coded data; rows[r] for every MCU row r, plus rows[mcu_rows] = the end of the
// last MCU (its bit position, the predictors after it). False when it cannot follow the data
// (damage, a code that is in no table, a marker where data should be, missing rows).
// rows holds mcu_rows + 1 entries (the caller's), cleared before the walk begins. With rows_found, each row's entry is
// published as it is found: rows[r] is final once rows_found (acquire) exceeds r; it ends at
// mcu_rows + 1 on success and at -1 on failure, so a band may start before the walk ends.
bool find_row_starts(const unsigned char* data, size_t size, const ScanLayout& layout,
                     RowStart* rows, std::atomic<int>* rows_found = nullptr);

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
// that never agrees is walked again from its true start). rows_found as for find_row_starts:
// rows are published a stretch at a time, in order, while later stretches still run. Short of
// memory for the stretches, the one-thread walk gives the result.
bool find_row_starts_parallel(const unsigned char* data, size_t size, const ScanLayout& layout,
                              int stretches, FinderRunner run, int helpers, RowStart* rows,
                              std::atomic<int>* rows_found = nullptr, FinderStats* stats = nullptr);

#endif
