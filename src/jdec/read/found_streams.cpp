#include "read/found_streams.h"

#include <climits>
#include <cstring>

#include <jerror.h>

namespace {

// Source bits a piece of a band stream holds at most, and at least while the finder is still
// behind: libjpeg takes its fast Huffman path only with a few kilobytes ahead of it.
constexpr uint64_t kPieceBits = uint64_t{64} * 1024 * 8;
constexpr uint64_t kMinPieceBits = uint64_t{16} * 1024 * 8;
// Room a piece needs beyond twice its source bytes (every byte stuffed): the re-coded DC values
// (4 of up to 31 bits, stuffed), partial bytes at either end, the padding and an end marker.
constexpr size_t kSlackBytes = 128;

bool build_table(const JHUFF_TBL* t, bool dc, StreamTable* out) {
  if (t == nullptr) return false;
  std::memset(out, 0, sizeof *out);
  int32_t code = 0;
  int k = 0;
  for (int length = 1; length <= 16; length++) {
    out->valoffset[length] = code - k;
    for (int i = 0; i < t->bits[length]; i++, k++, code++) {
      if (k >= 256) return false;
      const unsigned char symbol = t->huffval[k];
      if (dc && symbol > 15) return false;
      out->values[k] = symbol;
      if (out->size[symbol] == 0) {
        out->code[symbol] = static_cast<uint16_t>(code);
        out->size[symbol] = static_cast<unsigned char>(length);
      }
    }
    if (code > (int32_t{1} << length)) return false;  // more codes than the length has
    out->maxcode[length] = t->bits[length] ? code - 1 : -1;
    code <<= 1;
  }
  out->maxcode[17] = INT32_MAX;
  return true;
}

// Reads the entropy-coded data bit by bit, stepping over stuffed zero bytes; stops at a marker.
struct BitCursor {
  const unsigned char* data;
  size_t size;
  size_t byte;
  int bit;

  uint64_t position() const { return uint64_t{byte} * 8 + static_cast<uint64_t>(bit); }
  int read() {
    if (byte >= size || (data[byte] == 0xFF && (byte + 1 >= size || data[byte + 1] != 0))) return -1;
    const int b = (data[byte] >> (7 - bit)) & 1;
    if (++bit == 8) {
      bit = 0;
      byte += data[byte] == 0xFF ? 2 : 1;
    }
    return b;
  }
  bool read_bits(int n, int* value) {
    int v = 0;
    for (int i = 0; i < n; i++) {
      const int b = read();
      if (b < 0) return false;
      v = (v << 1) | b;
    }
    *value = v;
    return true;
  }
  int decode(const StreamTable& t) {
    int32_t code = 0;
    for (int length = 1; length <= 16; length++) {
      const int b = read();
      if (b < 0) return -1;
      code = (code << 1) | b;
      if (code <= t.maxcode[length]) return t.values[code - t.valoffset[length]];
    }
    return -1;
  }
};

int magnitude_bits(int value) {
  unsigned a = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  int s = 0;
  while (a != 0) {
    a >>= 1;
    s++;
  }
  return s;
}

// A DC difference as the table codes it: the size's code, then the value's low bits (negative
// values one less, as the format has it). False when the table has no code for that size.
bool dc_code(const StreamTable& t, int diff, uint32_t* bits, int* length) {
  const int s = magnitude_bits(diff);
  if (s > 15 || t.size[s] == 0) return false;
  const uint32_t extra = static_cast<uint32_t>(diff < 0 ? diff + (1 << s) - 1 : diff) & ((uint32_t{1} << s) - 1);
  *bits = (uint32_t{t.code[s]} << s) | extra;
  *length = t.size[s] + s;
  return true;
}

// a + b modulo 2^32, as the finder sums its predictors.
int wrap_add(int a, int b) {
  const uint32_t sum = static_cast<uint32_t>(a) + static_cast<uint32_t>(b);
  int out;
  std::memcpy(&out, &sum, sizeof out);
  return out;
}

// A DC predictor as the engine uses it: it keeps each DC value to 16 bits (a coefficient), so a
// stream that starts from the predictor modulo 2^16 gives every block the same coefficient.
int engine_dc(int predictor) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(predictor))); }

struct FirstBlock {
  uint64_t from, to;  // the DC code and its extra bits
  int diff;
};

// One MCU from *bit, as libjpeg reads it, adding its DC differences to dc[] (scan order); `first`
// gets each component's first block's DC code. False where the data cannot be followed.
bool walk(const FoundPlan& plan, uint64_t* bit, int dc[4], FirstBlock* first) {
  BitCursor c{plan.data, plan.size, static_cast<size_t>(*bit >> 3), static_cast<int>(*bit & 7)};
  for (int i = 0; i < plan.components; i++) {
    for (int b = 0; b < plan.blocks[i]; b++) {
      const uint64_t from = c.position();
      const int s = c.decode(plan.dc[i]);
      int extra = 0;
      if (s < 0 || !c.read_bits(s, &extra)) return false;
      const int diff = s == 0 ? 0 : extra < (1 << (s - 1)) ? extra - (1 << s) + 1 : extra;
      dc[i] = wrap_add(dc[i], diff);
      if (b == 0) first[i] = {from, c.position(), diff};
      for (int k = 1; k < 64; k++) {
        const int rs = c.decode(plan.ac[i]);
        if (rs < 0) return false;
        const int r = rs >> 4, size = rs & 15;
        if (size != 0) {
          k += r;
          if (!c.read_bits(size, &extra)) return false;
        } else {
          if (r != 15) break;
          k += 15;
        }
      }
    }
  }
  *bit = c.position();
  return true;
}

// DC differences that take a predictor from 0 to `target`, each of a size the table codes, in at
// most `blocks` blocks and `most` steps (the rest of the blocks differences of 0, which the table
// must then code too).
bool plan_steps(const StreamTable& t, int target, int blocks, int most, int* steps, int* count) {
  int n = 0;
  int rest = target;
  while (rest != 0) {
    if (n >= most || n >= blocks) return false;
    const int a = rest < 0 ? -rest : rest;
    const int s = magnitude_bits(a);
    int d = 0;
    if (s <= 15 && t.size[s] != 0) {
      d = a;
    } else {
      // The largest value of a smaller size the table has, or the smallest of a larger one,
      // whichever leaves less to go.
      int lo = 0, hi = 0;
      for (int z = s - 1; z >= 1 && lo == 0; z--)
        if (t.size[z] != 0) lo = (1 << z) - 1;
      for (int z = s + 1; z <= 15 && hi == 0; z++)
        if (t.size[z] != 0) hi = 1 << (z - 1);
      if (lo == 0 && hi == 0) return false;
      d = hi == 0 || (lo != 0 && a - lo <= hi - a) ? lo : hi;
    }
    steps[n++] = rest < 0 ? -d : d;
    rest -= steps[n - 1];
  }
  if (n < blocks && t.size[0] == 0) return false;
  *count = n;
  return true;
}

// plan_steps to the engine's predictor `target` (16 bits) or to the same value 2^16 the other
// way (which gives every block the same coefficient), first as it goes, then from a first step
// at either end of each size the table codes: the greedy walk alone may circle where the table
// codes few sizes.
bool plan_engine_steps(const StreamTable& t, int target, int blocks, int* steps, int* count) {
  const int targets[2] = {target, target < 0 ? target + 65536 : target - 65536};
  for (const int goal : targets)
    if (plan_steps(t, goal, blocks, FoundStart::kMaxSteps, steps, count)) return true;
  if (blocks < 2) return false;
  for (const int goal : targets)
    for (int z = 1; z <= 15; z++) {
      if (t.size[z] == 0) continue;
      const int ends[4] = {1 << (z - 1), (1 << z) - 1, -(1 << (z - 1)), -((1 << z) - 1)};
      for (const int first : ends)
        if (plan_steps(t, goal - first, blocks - 1, FoundStart::kMaxSteps - 1, steps + 1, count)) {
          steps[0] = first;
          ++*count;
          return true;
        }
    }
  return false;
}

// ---- Writing the stream ----

void put_bits(FoundSource* s, unsigned char** out, uint32_t bits, int length) {
  s->acc = (s->acc << length) | (bits & ((uint64_t{1} << length) - 1));
  s->pending += length;
  unsigned char* o = *out;
  while (s->pending >= 8) {
    s->pending -= 8;
    const unsigned char b = static_cast<unsigned char>(s->acc >> s->pending);
    *o++ = b;
    if (b == 0xFF) *o++ = 0;
  }
  *out = o;
}

// The next data byte's offset after the one at `byte`.
size_t next_data_byte(const unsigned char* data, size_t byte) { return byte + (data[byte] == 0xFF ? 2 : 1); }

// Source bits [from, to) appended after what is written.
void copy_bits(FoundSource* s, unsigned char** out, uint64_t from, uint64_t to) {
  if (to <= from) return;
  const unsigned char* data = s->plan->data;
  size_t byte = static_cast<size_t>(from >> 3);
  const int bit = static_cast<int>(from & 7);
  const size_t end = static_cast<size_t>(to >> 3);
  const int end_bit = static_cast<int>(to & 7);
  if (byte == end) {
    put_bits(s, out, static_cast<uint32_t>(data[byte] >> (8 - end_bit)), end_bit - bit);
    return;
  }
  if (bit != 0) {
    put_bits(s, out, data[byte], 8 - bit);
    byte = next_data_byte(data, byte);
  }
  unsigned char* o = *out;
  if (s->pending == 0) {
    // Aligned: the source bytes are already stuffed as the stream needs them.
    std::memcpy(o, data + byte, end > byte ? end - byte : 0);
    o += end > byte ? end - byte : 0;
    if (end > byte && data[end - 1] == 0xFF) *o++ = 0;
  } else {
    const int p = s->pending;
    uint64_t acc = s->acc;
    for (const unsigned char* i = data + byte; i < data + end;) {
      const unsigned char c = *i;
      i += c == 0xFF ? 2 : 1;
      acc = (acc << 8) | c;
      const unsigned char b = static_cast<unsigned char>(acc >> p);
      *o++ = b;
      if (b == 0xFF) *o++ = 0;
    }
    s->acc = acc;
  }
  *out = o;
  if (end_bit != 0) put_bits(s, out, static_cast<uint32_t>(data[end] >> (8 - end_bit)), end_bit);
}

void put_synthetic_row(FoundSource* s, unsigned char** out) {
  const FoundPlan& plan = *s->plan;
  for (int m = 0; m < plan.grid.mcus_per_row; m++)
    for (int i = 0; i < plan.components; i++)
      for (int b = 0; b < plan.blocks[i]; b++) {
        const int n = m * plan.blocks[i] + b;
        uint32_t bits = 0;
        int length = 0;
        dc_code(plan.dc[i], n < s->start.step_count[i] ? s->start.steps[i][n] : 0, &bits, &length);
        put_bits(s, out, bits, length);
        put_bits(s, out, plan.ac[i].code[0], plan.ac[i].size[0]);
      }
}

// Where what follows the scan begins: the byte after the last MCU's, which must be a marker
// (anything else there would be read differently after the moved bits); 0 when it is not.
size_t clean_tail(const FoundPlan& plan, uint64_t end) {
  size_t t = static_cast<size_t>(end >> 3);
  if ((end & 7) != 0) t = next_data_byte(plan.data, t);
  else if (t > 0 && t < plan.size && plan.data[t - 1] == 0xFF && plan.data[t] == 0) t++;
  return t + 1 < plan.size && plan.data[t] == 0xFF && plan.data[t + 1] != 0 ? t : 0;
}

int rows_final(const FoundPlan& plan) { return plan.rows_found == nullptr ? INT_MAX : plan.rows_found->load(); }

// The published row count that likely makes a first piece of kMinPieceBits from s->at, at the
// picture's average row length, but at most every row the stream needs.
int rows_for_piece(const FoundPlan& plan, const FoundSource* s, int found) {
  const uint64_t data_bits = uint64_t{plan.size - plan.header_bytes} * 8;
  const uint64_t row_bits = data_bits / static_cast<uint64_t>(plan.grid.mcu_rows) + 1;
  const uint64_t known = found > 0 ? plan.rows[static_cast<size_t>(found - 1)].bit : s->at;
  const uint64_t goal = s->at + kMinPieceBits;
  const uint64_t more = goal > known ? (goal - known + row_bits - 1) / row_bits : 1;
  const uint64_t want = static_cast<uint64_t>(found) + (more < 1 ? 1 : more);
  return want > static_cast<uint64_t>(s->end) + 1 ? s->end + 1 : static_cast<int>(want);
}

// The stream's next piece into s->piece. False when the rows cannot be had (the walk failed)
// or the file's tail cannot follow.
bool produce(FoundSource* s) {
  const FoundPlan& plan = *s->plan;
  const RowStart* rows = plan.rows;
  s->piece.clear();
  size_t synthetic_bytes = 0;
  if (s->phase == 0 && s->start.synthetic) {
    int blocks = 0;
    for (int i = 0; i < plan.components; i++) blocks += plan.blocks[i];
    synthetic_bytes = static_cast<size_t>(plan.grid.mcus_per_row) * static_cast<size_t>(blocks) * 12;
  }

  // How far the source is final.
  uint64_t limit = 0;
  bool final_piece = false;
  for (;;) {
    const int found = rows_final(plan);
    if (found < 0) return false;
    if (found > s->end) {
      limit = rows[static_cast<size_t>(s->end)].bit;
      final_piece = true;
      break;
    }
    if (found > 0 && rows[static_cast<size_t>(found - 1)].bit >= s->at + kMinPieceBits) {
      limit = rows[static_cast<size_t>(found - 1)].bit;
      break;
    }
    // At once the rows that likely hold the piece: one wait, not one a row.
    plan.rows_found->wait_for(rows_for_piece(plan, s, found));
  }
  if (limit > s->at + kPieceBits) {
    size_t cut = static_cast<size_t>((s->at + kPieceBits) >> 3);
    if (plan.data[cut - 1] == 0xFF) cut++;
    if (uint64_t{cut} * 8 < limit) {
      limit = uint64_t{cut} * 8;
      final_piece = false;
    }
  }
  const uint64_t edits_end = s->start.edit_count > 0 ? s->start.edits[s->start.edit_count - 1].to : 0;
  if (limit < edits_end) limit = edits_end;  // rows[first + 1] is final: the first MCU is there
  if (limit < s->at) return false;

  size_t tail = 0;
  if (final_piece && s->last) {
    tail = clean_tail(plan, limit);
    if (tail == 0) return false;
  }
  const size_t source_bytes = static_cast<size_t>((limit - s->at) >> 3) + 2;
  if (!s->piece.resize_for_overwrite((s->phase == 0 ? plan.header_bytes : 0) + synthetic_bytes + 2 * source_bytes +
                                     kSlackBytes + (tail ? plan.size - tail : 0)))
    return false;  // no memory: the band fails, and the read goes to one thread
  unsigned char* out = s->piece.data();
  if (s->phase == 0) {
    std::memcpy(out, plan.data, plan.header_bytes);
    out[plan.height_at] = static_cast<unsigned char>(s->stream_height >> 8);
    out[plan.height_at + 1] = static_cast<unsigned char>(s->stream_height & 0xFF);
    out += plan.header_bytes;
    if (s->start.synthetic) put_synthetic_row(s, &out);
    s->phase = 1;
  }
  for (; s->next_edit < s->start.edit_count; s->next_edit++) {
    const FoundStart::Edit& e = s->start.edits[s->next_edit];
    copy_bits(s, &out, s->at, e.from);
    put_bits(s, &out, e.bits, e.length);
    s->at = e.to;
  }
  copy_bits(s, &out, s->at, limit);
  s->at = limit;
  if (final_piece) {
    if (s->pending > 0) put_bits(s, &out, 0xFF, 8 - s->pending);
    if (tail != 0) {
      std::memcpy(out, plan.data + tail, plan.size - tail);
      out += plan.size - tail;
    } else {
      *out++ = 0xFF;
      *out++ = JPEG_EOI;
    }
    s->phase = 2;
  }
  return s->piece.resize(static_cast<size_t>(out - s->piece.data()));  // smaller: cannot fail
}

void source_init(j_decompress_ptr) {}
void source_term(j_decompress_ptr) {}

boolean source_fill(j_decompress_ptr cinfo) {
  FoundSource* s = reinterpret_cast<FoundSource*>(cinfo->src);
  static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
  s->piece.clear();
  bool ok = true;
  while (ok && s->phase != 2 && s->piece.empty()) ok = produce(s);
  if (!ok) ERREXIT(cinfo, JERR_INPUT_EMPTY);
  if (s->piece.empty()) {
    // Asked again after the stream's end: as libjpeg's memory source, a warning and an end marker.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    s->pub.next_input_byte = kEnd;
    s->pub.bytes_in_buffer = 2;
    return TRUE;
  }
  s->pub.next_input_byte = s->piece.data();
  s->pub.bytes_in_buffer = s->piece.size();
  return TRUE;
}

void source_skip(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr* src = cinfo->src;
  while (count > static_cast<long>(src->bytes_in_buffer)) {
    count -= static_cast<long>(src->bytes_in_buffer);
    src->bytes_in_buffer = 0;
    source_fill(cinfo);
  }
  if (count > 0) {
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<size_t>(count);
  }
}

}  // namespace

bool mcu_grid(j_decompress_ptr h, McuGrid* grid) {
  const int width = static_cast<int>(h->image_width), height = static_cast<int>(h->image_height);
  if (h->comps_in_scan == 1) {
    if (h->num_components != 1) return false;
    grid->mcus_per_row = (width + 7) / 8;
    grid->mcu_height = 8;
  } else {
    if (h->comps_in_scan != h->num_components) return false;
    grid->mcus_per_row = (width + 8 * h->max_h_samp_factor - 1) / (8 * h->max_h_samp_factor);
    grid->mcu_height = 8 * h->max_v_samp_factor;
  }
  grid->mcu_rows = (height + grid->mcu_height - 1) / grid->mcu_height;
  // The engine's fancy upsampling of a component at half the vertical resolution and the full or
  // half horizontal one blends in the neighbouring rows (its context rows); every other ratio
  // repeats samples within the MCU row.
  grid->overlap = false;
  for (int c = 0; c < h->num_components; c++) {
    const jpeg_component_info& comp = h->comp_info[c];
    const uint64_t columns = (uint64_t{h->image_width} * static_cast<uint64_t>(comp.h_samp_factor) +
                              static_cast<uint64_t>(h->max_h_samp_factor) - 1) /
                             static_cast<uint64_t>(h->max_h_samp_factor);
    const bool half_height = comp.v_samp_factor * 2 == h->max_v_samp_factor;
    const bool full_width = comp.h_samp_factor == h->max_h_samp_factor;
    const bool half_width = comp.h_samp_factor * 2 == h->max_h_samp_factor && columns > 2;
    if (half_height && (full_width || half_width)) grid->overlap = true;
  }
  return true;
}

size_t find_frame_height(const unsigned char* data, size_t header_bytes) {
  size_t at = 2;  // past SOI
  while (at + 4 <= header_bytes) {
    if (data[at] != 0xFF) return 0;
    const unsigned char marker = data[at + 1];
    if (marker == 0xFF) {
      at++;
      continue;
    }
    const size_t length = (size_t{data[at + 2]} << 8) | data[at + 3];
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) return at + 5 + 3 <= header_bytes ? at + 5 : 0;
    if (marker == 0xDA || length < 2) return 0;
    at += 2 + length;
  }
  return 0;
}

bool plan_found_streams(const unsigned char* data, size_t size, j_decompress_ptr h, FoundPlan* plan) {
  if (h->progressive_mode || h->arith_code || h->data_precision != 8 || h->restart_interval != 0 ||
      h->src == nullptr || h->src->next_input_byte < data || h->src->next_input_byte > data + size)
    return false;
  if (!mcu_grid(h, &plan->grid)) return false;
  plan->data = data;
  plan->size = size;
  plan->header_bytes = static_cast<size_t>(h->src->next_input_byte - data);
  plan->height_at = find_frame_height(data, plan->header_bytes);
  plan->height = static_cast<int>(h->image_height);
  if (plan->height_at == 0 || h->comps_in_scan < 1 || h->comps_in_scan > 4) return false;
  plan->components = h->comps_in_scan;
  for (int i = 0; i < plan->components; i++) {
    const jpeg_component_info* c = h->cur_comp_info[i];
    if (c == nullptr || c->dc_tbl_no < 0 || c->dc_tbl_no >= NUM_HUFF_TBLS || c->ac_tbl_no < 0 ||
        c->ac_tbl_no >= NUM_HUFF_TBLS)
      return false;
    plan->blocks[i] = plan->components == 1 ? 1 : c->h_samp_factor * c->v_samp_factor;
    if (!build_table(h->dc_huff_tbl_ptrs[c->dc_tbl_no], true, &plan->dc[i]) ||
        !build_table(h->ac_huff_tbl_ptrs[c->ac_tbl_no], false, &plan->ac[i]))
      return false;
  }
  return true;
}

int found_rows_to_start(const FoundPlan& plan, int first, int end) {
  const uint64_t data_bits = uint64_t{plan.size - plan.header_bytes} * 8;
  const uint64_t row_bits = data_bits / static_cast<uint64_t>(plan.grid.mcu_rows) + 1;
  const uint64_t want = static_cast<uint64_t>(first) + 2 + (kMinPieceBits + row_bits - 1) / row_bits;
  const uint64_t most = static_cast<uint64_t>(end < first + 1 ? first + 1 : end) + 1;
  return static_cast<int>(want < most ? want : most);
}

bool found_streams_always_start(const FoundPlan& plan) {
  bool every_size = true, end_of_block = true;
  for (int i = 0; i < plan.components; i++) {
    for (int s = 0; s <= 11; s++)
      if (plan.dc[i].size[s] == 0) every_size = false;
    if (plan.ac[i].size[0] == 0 || plan.dc[i].size[0] == 0) end_of_block = false;
  }
  return every_size || end_of_block;
}

bool plan_found_start(const FoundPlan& plan, int first, FoundStart* start) {
  *start = FoundStart();
  if (first == 0) return true;
  const RowStart& row = plan.rows[static_cast<size_t>(first)];
  FirstBlock blocks[4];
  int dc[4] = {row.dc[0], row.dc[1], row.dc[2], row.dc[3]};
  uint64_t bit = row.bit;
  if (!walk(plan, &bit, dc, blocks) || bit > plan.rows[static_cast<size_t>(first) + 1].bit) return false;
  bool recoded = true;
  for (int i = 0; i < plan.components && recoded; i++) {
    FoundStart::Edit& e = start->edits[i];
    e.from = blocks[i].from;
    e.to = blocks[i].to;
    recoded = dc_code(plan.dc[i], engine_dc(wrap_add(row.dc[i], blocks[i].diff)), &e.bits, &e.length);
  }
  if (recoded) {
    start->edit_count = plan.components;
    return true;
  }
  *start = FoundStart();
  start->synthetic = true;
  for (int i = 0; i < plan.components; i++) {
    if (plan.ac[i].size[0] == 0) return false;
    if (!plan_engine_steps(plan.dc[i], engine_dc(row.dc[i]), plan.grid.mcus_per_row * plan.blocks[i],
                           start->steps[i], &start->step_count[i]))
      return false;
  }
  return true;
}

void found_source_init(FoundSource* s, const FoundPlan& plan, const FoundStart& start, int first, int end) {
  s->pub = jpeg_source_mgr();
  s->plan = &plan;
  s->start = start;
  s->first = first;
  s->end = end;
  s->last = end == plan.grid.mcu_rows;
  const int row0 = (first - (start.synthetic ? 1 : 0)) * plan.grid.mcu_height;
  s->stream_height = (s->last ? plan.height : end * plan.grid.mcu_height) - row0;
  s->phase = 0;
  s->at = plan.rows[static_cast<size_t>(first)].bit;
  s->next_edit = 0;
  s->acc = 0;
  s->pending = 0;
  s->piece.clear();
}

void found_source_attach(j_decompress_ptr cinfo, FoundSource* s) {
  s->pub.init_source = source_init;
  s->pub.fill_input_buffer = source_fill;
  s->pub.skip_input_data = source_skip;
  s->pub.resync_to_restart = jpeg_resync_to_restart;
  s->pub.term_source = source_term;
  s->pub.next_input_byte = nullptr;
  s->pub.bytes_in_buffer = 0;
  cinfo->src = &s->pub;
}

bool found_stream(const FoundPlan& plan, int first, int end, Array<unsigned char>* out, bool* synthetic) {
  FoundStart start;
  if (!plan_found_start(plan, first, &start)) return false;
  FoundSource s;
  found_source_init(&s, plan, start, first, end);
  out->clear();
  while (s.phase != 2) {
    if (!produce(&s)) return false;
    const size_t at = out->size();
    if (!out->resize_for_overwrite(at + s.piece.size())) return false;
    std::memcpy(out->data() + at, s.piece.data(), s.piece.size());
  }
  if (synthetic != nullptr) *synthetic = start.synthetic;
  return true;
}
