// Band streams cut from a sequential Huffman-coded scan at the MCU rows the finder found: the
// picture's headers with the band's height, the band's entropy-coded bits moved to follow what
// comes before them with the byte stuffing redone, 1-bits to the byte, then an end marker (the
// last band: the rest of the file as it stands). The stream decodes its first MCU against DC
// predictors of zero, so it either re-codes the first block of each component as an absolute DC
// difference, or begins with one synthetic MCU row of end-of-block blocks whose DC differences
// step every predictor to its value (decoded and dropped like the overlap rows).
#ifndef JDEC_FOUND_STREAMS_H
#define JDEC_FOUND_STREAMS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "read/array.h"

#include <jpeglib.h>

#include "read/finder.h"

// The MCU grid of the scan `h` has read (after jpeg_read_header, before jpeg_start_decompress,
// which is what computes libjpeg's own copy).
struct McuGrid {
  int mcus_per_row = 0;
  int mcu_rows = 0;
  int mcu_height = 0;    // picture rows an MCU row
  bool overlap = false;  // the engine's upsampling needs a neighbouring MCU row each side
};
// False for a scan that is neither interleaved over every component nor a one-component picture.
bool mcu_grid(j_decompress_ptr h, McuGrid* grid);

// Offset of the frame header's 16-bit height in the headers before the scan, or 0.
size_t find_frame_height(const unsigned char* data, size_t header_bytes);

// One Huffman table both ways: to read codes and to write them.
struct StreamTable {
  int32_t maxcode[18];    // the largest code of each length, -1 none
  int32_t valoffset[18];  // code - valoffset[length] is the symbol's index in values
  unsigned char values[256];
  uint16_t code[256];      // each symbol's code
  unsigned char size[256]; // and its length, 0 where the table has no code for the symbol
};

// What every band stream of one picture shares.
struct FoundPlan {
  const unsigned char* data = nullptr;
  size_t size = 0;
  size_t header_bytes = 0;  // everything before the entropy-coded data, SOS included
  size_t height_at = 0;     // offset of the frame header's height
  int height = 0;           // the picture's
  McuGrid grid;
  int components = 0;       // in the scan
  int blocks[4] = {};       // blocks of each scan component in one MCU
  StreamTable dc[4], ac[4]; // each scan component's tables
  // rows[r] for r in [0, mcu_rows]: each MCU row's start and the end of the last one, final as
  // rows_found says.
  const RowStart* rows = nullptr;
  RowProgress* rows_found = nullptr;  // null: every row is final
};

// Fills *plan (rows left unset) for the scan that `header` has read from data. False where band
// streams cannot be cut: no Huffman-coded sequential scan of every component, restart markers
// (those pictures keep restart streams or skipping bands), a missing table.
bool plan_found_streams(const unsigned char* data, size_t size, j_decompress_ptr header, FoundPlan* plan);

// Whether every band is sure of a start: each DC table codes every size an absolute DC value can
// have, or each AC table has an end-of-block code for a synthetic row.
bool found_streams_always_start(const FoundPlan& plan);

// The published row count a band of MCU rows [first, end) waits for before it starts: its first
// two rows, which plan_found_start needs, and likely enough beyond them for a first piece.
int found_rows_to_start(const FoundPlan& plan, int first, int end);

// How one band's stream begins.
struct FoundStart {
  bool synthetic = false;  // one synthetic MCU row above the band
  // Re-coded: each scan component's first DC code and its extra bits, source bits [from, to),
  // are replaced by `bits` (its low `length` bits).
  struct Edit {
    uint64_t from, to;
    uint32_t bits;
    int length;
  } edits[4] = {};
  int edit_count = 0;
  // Synthetic: the row's first DC differences of each component, the rest of its blocks 0.
  static constexpr int kMaxSteps = 24;
  int steps[4][kMaxSteps] = {};
  int step_count[4] = {};
};

// Decides how the band that starts at MCU row `first` (> 0) begins; needs rows[first] and
// rows[first + 1] final. False when neither way works or the first MCU cannot be read.
bool plan_found_start(const FoundPlan& plan, int first, FoundStart* start);

// A band's stream as a libjpeg source, made a piece at a time as the finder's rows arrive (a
// piece waits for them; a failed walk is a fatal error of the decompressor).
struct FoundSource {
  jpeg_source_mgr pub;
  const FoundPlan* plan;
  FoundStart start;
  int first, end;        // MCU rows of the picture: [first, end)
  bool last;             // end is the picture's end: the file's tail follows
  int stream_height;     // the stream's picture height
  int phase;             // 0 headers, 1 data, 2 ended
  uint64_t at;           // the next source bit to copy
  int next_edit;
  uint64_t acc;          // bits written but not yet a whole byte: the low `pending` bits
  int pending;
  Array<unsigned char> piece;  // written whole each time (never zero-filled first)
};

// Sets s up for MCU rows [first, end) (end = mcu_rows for the last band) starting as `start` says.
void found_source_init(FoundSource* s, const FoundPlan& plan, const FoundStart& start, int first, int end);
// Makes s the decompressor's source (after jpeg_create_decompress).
void found_source_attach(j_decompress_ptr cinfo, FoundSource* s);

// The whole stream of MCU rows [first, end) at once (every row final); false where no stream can
// be made (or no memory had). *synthetic says whether it starts with a synthetic row.
bool found_stream(const FoundPlan& plan, int first, int end, Array<unsigned char>* out, bool* synthetic);

#endif
