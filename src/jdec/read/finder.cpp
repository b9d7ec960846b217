// The band-start finder. The walk mirrors libjpeg's sequential Huffman decoder step for step
// (the same code lookup, the same end of a block at EOB or past coefficient 63, the same
// restart handling) but keeps only the DC predictors. Anything libjpeg would warn about (a code
// in no table, a marker inside an MCU, a wrong restart marker, bytes left before a marker) makes
// it give up.
//
// Speed comes from the AC lookup: one entry, keyed by the next kLookupBits bits, covers as many
// whole run/size codes with their extra bits as fit, so a block's short codes go several at a
// time.
#include "read/finder.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr int kLookupBits = 12;
constexpr uint32_t kLookupSize = 1u << kLookupBits;
// DC codes are short: a smaller lookup keeps all four tables near the cache's size. An entry
// holds the code's length and the difference's size, or, where the difference's bits fit in the
// lookup too, their total length and the difference itself.
constexpr int kDcLookupBits = 10;

// AC lookup entry fields.
constexpr uint32_t all_bits(uint32_t e) { return e & 31; }               // every unit's bits
constexpr uint32_t all_advance(uint32_t e) { return (e >> 5) & 127; }    // coefficients passed
constexpr uint32_t prefix_advance(uint32_t e) { return (e >> 12) & 127; }  // ... before the last unit
constexpr bool all_eob(uint32_t e) { return (e >> 19) & 1; }             // the last unit is EOB
constexpr uint32_t first_bits(uint32_t e) { return (e >> 20) & 31; }     // 0: no unit fits
constexpr uint32_t first_advance(uint32_t e) { return (e >> 25) & 31; }
constexpr bool first_eob(uint32_t e) { return (e >> 30) & 1; }

// The canonical code of length 1..max_length at the top of `bits` (`width` bits wide), as
// libjpeg decodes it: the first length whose prefix is within that length's codes. Returns the
// length (0 none) and the symbol.
int decode_symbol(const FinderTable& t, uint32_t bits, int width, int max_length, int* symbol) {
  for (int l = 1; l <= max_length; l++) {
    const int32_t prefix = static_cast<int32_t>(bits >> (width - l));
    if (prefix <= t.maxcode[l]) {
      *symbol = t.values[(prefix + t.valoffset[l]) & 0xFF];
      return l;
    }
  }
  return 0;
}

// Builds the canonical code and the lookup; false for a table libjpeg would refuse.
bool build_table(const JHUFF_TBL& h, bool dc, FinderTable* t) {
  int count = 0;
  for (int l = 1; l <= 16; l++) count += h.bits[l];
  if (count > 256) return false;
  std::memcpy(t->values, h.huffval, sizeof t->values);
  if (dc)
    for (int i = 0; i < count; i++)
      if (h.huffval[i] > 15) return false;
  int32_t code = 0;
  int index = 0;
  for (int l = 1; l <= 16; l++) {
    if (h.bits[l] > 0) {
      t->valoffset[l] = index - code;
      code += h.bits[l];
      index += h.bits[l];
      if (code >= (int32_t{1} << l)) return false;  // no code may be all ones
      t->maxcode[l] = code - 1;
    } else {
      t->maxcode[l] = -1;
      t->valoffset[l] = 0;
    }
    code <<= 1;
  }
  t->maxcode[0] = t->maxcode[17] = -1;
  t->valoffset[0] = t->valoffset[17] = 0;

  if (!t->lookup.assign(dc ? 1u << kDcLookupBits : kLookupSize, 0)) return false;
  for (uint32_t i = 0; i < t->lookup.size(); i++) {
    if (dc) {
      int symbol = 0;
      const int l = decode_symbol(*t, i, kDcLookupBits, kDcLookupBits, &symbol);
      if (l > 0 && l + symbol <= kDcLookupBits) {
        // The difference's bits fit too: the entry holds the difference itself.
        const int v = symbol == 0 ? 0 : static_cast<int>((i >> (kDcLookupBits - l - symbol)) & ((1u << symbol) - 1));
        const int diff = symbol == 0 ? 0 : v < (1 << (symbol - 1)) ? v - (1 << symbol) + 1 : v;
        t->lookup[i] = static_cast<uint32_t>(l + symbol) | static_cast<uint32_t>(static_cast<uint16_t>(diff)) << 16;
      } else if (l > 0) {
        t->lookup[i] = static_cast<uint32_t>(l) | static_cast<uint32_t>(symbol) << 8;
      }
      continue;
    }
    uint32_t used = 0, advance = 0, prefix = 0, entry = 0;
    bool eob = false;
    while (advance < 64) {
      const int room = kLookupBits - static_cast<int>(used);
      int symbol = 0;
      const int l = room > 0 ? decode_symbol(*t, (i << used) & (kLookupSize - 1), kLookupBits, room, &symbol) : 0;
      if (l == 0) break;
      const int size = symbol & 15, run = symbol >> 4;
      const uint32_t unit = static_cast<uint32_t>(l + size);
      if (unit > static_cast<uint32_t>(room)) break;
      eob = size == 0 && run != 15;
      const uint32_t step = eob ? 0 : size != 0 ? static_cast<uint32_t>(run + 1) : 16;
      if (used == 0) entry = unit << 20 | step << 25 | uint32_t{eob} << 30;
      prefix = advance;
      used += unit;
      advance += step;
      if (eob) break;
    }
    if (used > 0) entry |= used | advance << 5 | prefix << 12 | uint32_t{eob} << 19;
    t->lookup[i] = entry;
  }
  return true;
}

// The entropy-coded data read MSB first into a 64-bit buffer: byte stuffing undone, stopping
// at a marker (or the end of the data), after which it supplies zero bits and counts them.
struct Reader {
  const unsigned char* data;
  const unsigned char* p;
  const unsigned char* end;
  uint64_t buf = 0;  // the next bits at the top; everything below `n` bits is zero
  int n = 0;         // bits in buf, padding included
  int pad = 0;       // zero bits supplied past a marker
  bool at_marker = false;  // p is at the marker (or the data's end)

  // Tops the buffer up to 56..63 bits (zeros past the marker), eight bytes at a time while none
  // of them is 0xFF. Called unconditionally: a data-dependent "is it low?" branch costs more.
  inline void refill() {
    if (!at_marker && end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if ((((~w) - 0x0101010101010101ull) & w & 0x8080808080808080ull) == 0) {
        w = __builtin_bswap64(w);
        const int take = (63 - n) >> 3;
        buf |= w >> n;
        p += take;
        n += 8 * take;
        buf &= ~uint64_t{0} << (64 - n);
        return;
      }
    }
    refill_bytes();
  }
  void refill_bytes() {
    while (n < 56) {
      if (!at_marker) {
        if (p >= end) {
          at_marker = true;
          continue;
        }
        const unsigned char b = *p;
        if (b == 0xFF) {
          if (p + 1 < end && p[1] == 0) {
            p += 2;
          } else {
            at_marker = true;
            continue;
          }
        } else {
          p++;
        }
        buf |= uint64_t{b} << (56 - n);
      } else {
        pad += 8;
      }
      n += 8;
    }
  }
  uint32_t peek(int bits) const { return static_cast<uint32_t>(buf >> (64 - bits)); }
  void consume(int bits) {
    buf <<= bits;
    n -= bits;
  }
  int real_bits() const { return n - pad; }  // negative: read past the marker
  void start(const unsigned char* d, size_t size, uint64_t bit) {
    data = d;
    p = d + bit / 8;
    end = d + size;
    buf = 0;
    n = pad = 0;
    at_marker = false;
    refill();
    consume(static_cast<int>(bit % 8));
  }
  // File position of the next unread bit: back over the bytes still in the buffer, skipping the
  // stuffed zeros among them.
  uint64_t position() const {
    const unsigned char* q = p;
    for (int left = (real_bits() + 7) / 8; left > 0; left--) {
      q--;
      if (*q == 0 && q > data && q[-1] == 0xFF) q--;
    }
    return static_cast<uint64_t>(q - data) * 8 + static_cast<uint64_t>((8 - real_bits() % 8) % 8);
  }
};

enum class Step { ok, bad };

// a + b modulo 2^32.
inline int wrap_add(int a, int b) {
  const uint32_t sum = static_cast<uint32_t>(a) + static_cast<uint32_t>(b);
  int out;
  std::memcpy(&out, &sum, sizeof out);
  return out;
}

// Walks one block, adding its DC difference to *dc.
inline Step walk_block(Reader& r, const FinderTable& dct, const FinderTable& act, int* dc) {
  const uint32_t* ac_lookup = act.lookup.data();
  r.refill();
  const uint32_t d = dct.lookup[r.peek(kDcLookupBits)];
  int length = static_cast<int>(d & 31), size = static_cast<int>((d >> 8) & 31);
  *dc = wrap_add(*dc, static_cast<int16_t>(d >> 16));
  if (length == 0) {
    length = decode_symbol(dct, r.peek(16), 16, 16, &size);
    if (length == 0) return Step::bad;
  }
  r.consume(length);
  if (size != 0) {
    const int v = static_cast<int>(r.peek(size));
    r.consume(size);
    // Sums wrap (never in a real picture), so that a stretch's sums shifted by the true ones give
    // exactly what the one-thread walk has.
    *dc = wrap_add(*dc, v < (1 << (size - 1)) ? v - (1 << size) + 1 : v);
  }
  uint32_t k = 1;
  for (;;) {
    // 56 bits cover four lookups of at most kLookupBits each with no check in between.
    r.refill();
    uint32_t e = 0;
    bool careful = false;
    for (int g = 0; g < 4; g++) {
      e = ac_lookup[r.peek(kLookupBits)];
      if (first_bits(e) == 0 || k + prefix_advance(e) >= 64) {
        careful = true;
        break;
      }
      r.consume(static_cast<int>(all_bits(e)));
      k += all_advance(e);
      if (all_eob(e) || k >= 64) break;
    }
    if (!careful) {
      if (all_eob(e) || k >= 64) break;
      continue;
    }
    // Near the block's end, or a code (with its extra bits) longer than the lookup.
    if (first_bits(e) != 0) {
      r.consume(static_cast<int>(first_bits(e)));
      if (first_eob(e)) break;
      k += first_advance(e);
      if (k >= 64) break;
      continue;
    }
    r.refill();
    int symbol = 0;
    const int l = decode_symbol(act, r.peek(16), 16, 16, &symbol);
    if (l == 0) return Step::bad;
    r.consume(l);
    const int s = symbol & 15, run = symbol >> 4;
    if (s != 0) {
      r.consume(s);
      k += static_cast<uint32_t>(run + 1);
    } else if (run == 15) {
      k += 16;
    } else {
      break;
    }
    if (k >= 64) break;
  }
  return Step::ok;
}

// Walks one MCU, adding each block's DC difference to its component's predictor.
inline Step walk_mcu(Reader& r, const ScanLayout& L, int* dc) {
  for (int ci = 0; ci < L.components; ci++) {
    const ScanComponent& sc = L.comp[ci];
    const FinderTable& dct = L.dc[sc.dc_table];
    const FinderTable& act = L.ac[sc.ac_table];
    for (int b = sc.h * sc.v; b > 0; b--)
      if (walk_block(r, dct, act, &dc[ci]) != Step::ok) return Step::bad;
  }
  return r.real_bits() < 0 ? Step::bad : Step::ok;
}

// At the end of restart interval `interval` (from 0): only fill bits left before its RSTn, then past
// it with every predictor reset.
bool take_restart(Reader& r, uint64_t interval, int* dc) {
  r.refill();
  if (!r.at_marker || r.real_bits() < 0 || r.real_bits() >= 8) return false;
  const unsigned char* q = r.p;
  while (q < r.end && *q == 0xFF) q++;
  if (q >= r.end || *q != 0xD0 + (interval & 7)) return false;
  r.p = q + 1;
  r.buf = 0;
  r.n = r.pad = 0;
  r.at_marker = false;
  std::memset(dc, 0, 4 * sizeof(int));
  return true;
}

// After the last MCU: only fill bits before a marker.
bool ends_at_marker(Reader& r) {
  r.refill();
  return r.at_marker && r.real_bits() >= 0 && r.real_bits() < 8 && r.p + 1 < r.end;
}

uint64_t total_mcus(const ScanLayout& L) {
  return static_cast<uint64_t>(L.mcus_per_row) * static_cast<uint64_t>(L.mcu_rows);
}

// A point of the true walk: at the start of MCU `mcu`.
struct State {
  uint64_t bit = 0;
  uint64_t mcu = 0;
  int dc[4] = {0, 0, 0, 0};
};

void put_row(const State& s, RowStart* row) {
  row->bit = s.bit;
  std::memcpy(row->dc, s.dc, sizeof row->dc);
}

// Walks the true state s forward, MCU by MCU, until MCU stop_mcu or an MCU start at or past
// stop_bit (s's own start never counts), and leaves s there; writes every row start it meets on
// the way (s's own included) into rows, and the end entry when it reaches the last MCU. False on
// damage.
bool walk_true(const unsigned char* data, size_t size, const ScanLayout& L, State* s, uint64_t stop_mcu,
               uint64_t stop_bit, RowStart* rows, RowProgress* progress) {
  const uint64_t total = total_mcus(L);
  const uint64_t mpr = static_cast<uint64_t>(L.mcus_per_row);
  const uint64_t ri = static_cast<uint64_t>(L.restart_interval);
  if (stop_mcu > total) stop_mcu = total;
  const uint64_t start = s->mcu;
  Reader r;
  r.start(data, size, s->bit);
  uint64_t to_row = (mpr - start % mpr) % mpr;             // MCUs to the next row start
  uint64_t to_restart = ri ? ri - start % ri : UINT64_MAX;  // MCUs to the next restart marker
  for (;;) {
    if (s->mcu == stop_mcu) {
      s->bit = r.position();
      break;
    }
    if (to_restart == 0) {
      if (!take_restart(r, s->mcu / ri - 1, s->dc)) return false;
      to_restart = ri;
    }
    if (to_row == 0) {
      s->bit = r.position();
      if (s->mcu != start && s->bit >= stop_bit) break;
      put_row(*s, &rows[s->mcu / mpr]);
      if (progress) progress->publish(static_cast<int>(s->mcu / mpr) + 1);
      to_row = mpr;
    } else if (stop_bit != UINT64_MAX && s->mcu != start &&
               static_cast<uint64_t>(r.p - r.data) * 8 >= stop_bit + static_cast<uint64_t>(r.real_bits())) {
      // That bound is never below the true position (stuffed bytes only move it up), so the
      // exact position is needed only once it passes the stop.
      s->bit = r.position();
      if (s->bit >= stop_bit) break;
    }
    if (walk_mcu(r, L, s->dc) != Step::ok) return false;
    s->mcu++;
    to_row--;
    to_restart--;
  }
  if (s->mcu == total) {
    if (!ends_at_marker(r)) return false;
    put_row(*s, &rows[L.mcu_rows]);
  }
  return true;
}

}  // namespace

bool scan_layout(const unsigned char* data, size_t size, j_decompress_ptr h, ScanLayout* out) {
  *out = ScanLayout();
  if (h->progressive_mode || h->arith_code || h->data_precision != 8) return false;
  if (h->comps_in_scan < 1 || h->comps_in_scan > 4 || h->comps_in_scan != h->num_components) return false;
  if (h->Ss != 0 || h->Se != 63 || h->Ah != 0 || h->Al != 0) return false;
  if (h->src == nullptr || h->src->next_input_byte < data || h->src->next_input_byte > data + size) return false;
  if (h->image_width == 0 || h->image_height == 0 || h->max_h_samp_factor < 1 || h->max_v_samp_factor < 1) return false;
  out->data_start = static_cast<size_t>(h->src->next_input_byte - data);
  out->components = h->comps_in_scan;
  bool dc_used[4] = {}, ac_used[4] = {};
  for (int i = 0; i < h->comps_in_scan; i++) {
    const jpeg_component_info* c = h->cur_comp_info[i];
    if (c == nullptr || c->dc_tbl_no < 0 || c->dc_tbl_no > 3 || c->ac_tbl_no < 0 || c->ac_tbl_no > 3) return false;
    ScanComponent& sc = out->comp[i];
    sc.component = c->component_index;
    sc.h = h->comps_in_scan == 1 ? 1 : c->h_samp_factor;
    sc.v = h->comps_in_scan == 1 ? 1 : c->v_samp_factor;
    sc.dc_table = c->dc_tbl_no;
    sc.ac_table = c->ac_tbl_no;
    out->blocks_per_mcu += sc.h * sc.v;
    for (int pass = 0; pass < 2; pass++) {
      const int t = pass == 0 ? sc.dc_table : sc.ac_table;
      bool* used = pass == 0 ? dc_used : ac_used;
      if (used[t]) continue;
      const JHUFF_TBL* table = pass == 0 ? h->dc_huff_tbl_ptrs[t] : h->ac_huff_tbl_ptrs[t];
      if (table == nullptr || !build_table(*table, pass == 0, pass == 0 ? &out->dc[t] : &out->ac[t])) return false;
      used[t] = true;
    }
  }
  if (out->blocks_per_mcu > 10) return false;  // libjpeg's limit
  const uint64_t width = h->image_width, height = h->image_height;
  if (h->comps_in_scan == 1) {
    const jpeg_component_info* c = h->cur_comp_info[0];
    out->mcus_per_row = static_cast<int>(c->width_in_blocks);
    out->mcu_rows = static_cast<int>(c->height_in_blocks);
    out->mcu_height = 8;
  } else {
    const uint64_t mw = 8 * static_cast<uint64_t>(h->max_h_samp_factor);
    const uint64_t mh = 8 * static_cast<uint64_t>(h->max_v_samp_factor);
    out->mcus_per_row = static_cast<int>((width + mw - 1) / mw);
    out->mcu_rows = static_cast<int>((height + mh - 1) / mh);
    out->mcu_height = static_cast<int>(mh);
  }
  out->restart_interval = static_cast<int>(h->restart_interval);
  return out->mcus_per_row > 0 && out->mcu_rows > 0;
}

bool find_row_starts(const unsigned char* data, size_t size, const ScanLayout& layout,
                     RowStart* rows, RowProgress* progress) {
  for (int r = 0; r <= layout.mcu_rows; r++) rows[r] = RowStart{};
  State s;
  s.bit = static_cast<uint64_t>(layout.data_start) * 8;
  const bool ok = layout.components > 0 &&
                  walk_true(data, size, layout, &s, total_mcus(layout), UINT64_MAX, rows, progress) &&
                  s.mcu == total_mcus(layout);
  if (progress) progress->publish(ok ? layout.mcu_rows + 1 : -1);
  return ok;
}

bool restart_intervals_clean(const unsigned char* data, size_t size, const ScanLayout& layout, const size_t* starts,
                             int first, int end) {
  if (layout.restart_interval <= 0 || layout.components == 0) return false;
  for (int k = first; k < end; k++) {
    Reader r;
    r.start(data, size, static_cast<uint64_t>(starts[k]) * 8);
    int dc[4] = {0, 0, 0, 0};
    for (int m = 0; m < layout.restart_interval; m++)
      if (walk_mcu(r, layout, dc) != Step::ok) return false;
    if (!take_restart(r, static_cast<uint64_t>(k), dc)) return false;
  }
  return true;
}

namespace {

// The shortest stretch: a few MCUs. Whether stretches pay at all is the caller's choice; this
// only keeps each long enough to fall into step within it.
constexpr size_t kMinStretchBytes = 64;
// MCUs the true walk goes on into a stretch looking for a state it recorded; beyond that the
// stretch is walked again from the true state instead.
constexpr uint64_t kSyncMcus = 64;

// A stretch's state at one of its MCU starts: where, and the MCU count and DC sums since the
// stretch's guessed start. Where blocks are interchangeable (see block_steps) a record is kept
// at every block start instead: `mcu` counts blocks, dc[j] sums the blocks whose count is j
// modulo the components.
struct Record {
  uint64_t bit;
  uint32_t mcu;
  int dc[4];
};

// True where every component has one block an MCU and all share their tables: a stretch that
// falls into step with the true walk may then be any whole number of blocks off an MCU's start,
// and would never meet an MCU start of the true walk, so stretches step by blocks.
bool block_steps(const ScanLayout& L) {
  if (L.components < 2) return false;
  for (int ci = 0; ci < L.components; ci++) {
    const ScanComponent& sc = L.comp[ci];
    if (sc.h != 1 || sc.v != 1 || sc.dc_table != L.comp[0].dc_table || sc.ac_table != L.comp[0].ac_table)
      return false;
  }
  return true;
}

struct Stretch {
  uint64_t from = 0, to = 0;     // bit range: the walk starts at from and stops at the first MCU start past to
                                 // (with restart markers: the range of intervals)
  Array<Record> records;         // the last run of consistent MCUs, in order
  State end;                     // the true state where the stretch ends, once joined
  bool ok = false;               // joined with no damage met
  FinderStats stats;             // this stretch's part of the counts
};

struct Job {
  const unsigned char* data;
  size_t size;
  const ScanLayout* layout;
  Stretch* stretches;
  size_t count;                // stretches
  RowStart* rows;
  // Restart intervals: where each starts (a bit past its marker); empty without markers.
  const Array<uint64_t>* intervals;
  RowProgress* progress;       // may be null
  std::atomic<int>* joined;    // per stretch: 0 not yet, 1 joined, -1 failed
  Signal* joins;               // notified when a stretch's `joined` changes
};

// Walks from a guessed bit, taking it for the start of an MCU, and records every MCU start. A
// code in no table means the guess was wrong there: the records start again at the next byte.
// The walk stops at the first MCU start past `to`, or at the scan's end.
void walk_guess(const unsigned char* data, size_t size, const ScanLayout& L, Stretch* st) {
  Array<Record>& recs = st->records;
  recs.clear();
  uint64_t from = st->from;
  Reader r;
  r.start(data, size, from);
  Record rec{from, 0, {0, 0, 0, 0}};
  const bool blocks = block_steps(L);
  const FinderTable& dct = L.dc[L.comp[0].dc_table];
  const FinderTable& act = L.ac[L.comp[0].ac_table];
  for (;;) {
    rec.bit = r.position();
    if (!recs.push_back(rec)) {
      recs.clear();  // no memory: the true walk goes over the stretch itself
      return;
    }
    if (rec.mcu > 0 && rec.bit >= st->to) return;
    const Step step = blocks ? walk_block(r, dct, act, &rec.dc[rec.mcu % static_cast<uint32_t>(L.components)])
                             : walk_mcu(r, L, rec.dc);
    if (step == Step::ok && r.real_bits() >= 0) {
      rec.mcu++;
      continue;
    }
    if (r.at_marker) return;  // the scan's end (or damage the true walk will meet)
    from = (rec.bit / 8 + 1) * 8;
    const size_t byte = static_cast<size_t>(from / 8);
    if (byte < size && data[byte] == 0 && data[byte - 1] == 0xFF) from += 8;
    recs.clear();
    if (from >= st->to || from / 8 >= size) return;
    r.start(data, size, from);
    rec = Record{from, 0, {0, 0, 0, 0}};
  }
}

// Where each restart interval starts (a bit just past its marker), checked for the markers'
// order and count; false when they do not add up.
bool find_intervals(const unsigned char* data, size_t size, const ScanLayout& L, Array<uint64_t>* starts) {
  const uint64_t ri = static_cast<uint64_t>(L.restart_interval);
  const uint64_t count = (total_mcus(L) + ri - 1) / ri;
  starts->clear();
  if (!starts->push_back(static_cast<uint64_t>(L.data_start) * 8)) return false;
  size_t at = L.data_start;
  for (;;) {
    const void* hit = std::memchr(data + at, 0xFF, size - at);
    if (hit == nullptr) return false;
    size_t i = static_cast<size_t>(static_cast<const unsigned char*>(hit) - data);
    while (i + 1 < size && data[i + 1] == 0xFF) i++;
    if (i + 1 >= size) return false;
    const unsigned char next = data[i + 1];
    at = i + 2;
    if (next == 0x00) continue;
    if (next < 0xD0 || next > 0xD7) break;
    if (next != 0xD0 + static_cast<int>((starts->size() - 1) % 8) || starts->size() >= count) return false;
    if (!starts->push_back(static_cast<uint64_t>(at) * 8)) return false;
  }
  return starts->size() == count;
}

// Joins stretch j to the true state t: walks t on until it reaches a state the stretch recorded,
// then takes the stretch's later records, shifted by t's MCU count and predictors. False on
// damage or when the stretch's records do not carry the walk to their end.
bool join_stretch(const unsigned char* data, size_t size, const ScanLayout& L, const Stretch& st, State* t,
                  RowStart* rows, FinderStats* stats) {
  const uint64_t total = total_mcus(L), mpr = static_cast<uint64_t>(L.mcus_per_row);
  const Array<Record>& recs = st.records;
  size_t i = 0;
  const uint64_t give_up = t->mcu + kSyncMcus;
  for (;;) {
    while (i < recs.size() && recs[i].bit < t->bit) i++;
    if (i < recs.size() && recs[i].bit == t->bit) break;
    if (i >= recs.size() || t->mcu >= give_up || t->mcu == total) {
      stats->rescanned++;
      return walk_true(data, size, L, t, total, st.to, rows, nullptr);
    }
    if (!walk_true(data, size, L, t, total, recs[i].bit, rows, nullptr)) return false;
  }
  stats->joined++;
  const Record& at = recs[i];
  const uint32_t n = block_steps(L) ? static_cast<uint32_t>(L.components) : 1;
  State s = *t;
  for (size_t k = i; k < recs.size(); k++) {
    const uint32_t steps = recs[k].mcu - at.mcu;
    if (steps % n != 0) continue;  // inside an MCU
    s.bit = recs[k].bit;
    s.mcu = t->mcu + steps / n;
    // The block counted `at.mcu` is the true walk's first component.
    for (int c = 0; c < L.components; c++) {
      const int j = n == 1 ? c : static_cast<int>((static_cast<uint32_t>(c) + at.mcu) % n);
      s.dc[c] = wrap_add(t->dc[c], wrap_add(recs[k].dc[j], wrap_add(~at.dc[j], 1)));
    }
    if (s.mcu == total) {
      Reader r;
      r.start(data, size, s.bit);
      if (!ends_at_marker(r)) return false;
      put_row(s, &rows[L.mcu_rows]);
      break;
    }
    if (s.mcu % mpr == 0) put_row(s, &rows[s.mcu / mpr]);
  }
  *t = s;
  // A stretch that stopped short of its end met the scan's end or damage: the true walk goes on.
  return s.mcu == total || s.bit >= st.to || walk_true(data, size, L, t, total, st.to, rows, nullptr);
}

// One job: walks its stretch, then waits for the stretch before it to be joined and joins its
// own to that one's end, so rows are published in order while later stretches still run. A job
// waits only for a lower index, which the pool handed out earlier: never for one not started.
void run_stretch(const Job& job, size_t j) {
  Stretch& st = job.stretches[j];
  const ScanLayout& L = *job.layout;
  const uint64_t total = total_mcus(L);
  if (!job.intervals->empty()) {
    // Restart intervals: each share of intervals starts from a known state.
    const uint64_t ri = static_cast<uint64_t>(L.restart_interval);
    st.end.bit = (*job.intervals)[static_cast<size_t>(st.from)];
    st.end.mcu = st.from * ri;
    st.ok = walk_true(job.data, job.size, L, &st.end, st.to * ri, UINT64_MAX, job.rows, nullptr);
    if (st.ok && st.end.mcu < total) {
      // The share ends where the next begins: only fill bits may come before its marker.
      Reader r;
      r.start(job.data, job.size, st.end.bit);
      int dc[4];
      st.ok = take_restart(r, st.end.mcu / ri - 1, dc);
    }
  } else if (j == 0) {
    // The true walk from the scan's start: its rows are final as it meets them.
    st.end.bit = st.from;
    st.ok = walk_true(job.data, job.size, L, &st.end, total, st.to, job.rows, job.progress);
  } else {
    walk_guess(job.data, job.size, L, &st);
  }
  if (j > 0) {
    std::atomic<int>& flag = job.joined[j - 1];
    job.joins->wait([&] { return flag.load() != 0; });
    const int before = flag.load(std::memory_order_acquire);
    const Stretch& prev = job.stretches[j - 1];
    if (before < 0) {
      st.ok = false;
    } else if (job.intervals->empty()) {
      st.end = prev.end;
      st.ok = st.end.mcu == total || join_stretch(job.data, job.size, L, st, &st.end, job.rows, &st.stats);
    }
  }
  if (job.progress != nullptr) {
    const uint64_t mpr = static_cast<uint64_t>(L.mcus_per_row);
    const bool last = j + 1 == job.count;
    // A failed stretch fails the walk: bands waiting for rows learn it now, not after every job.
    const int published = !st.ok ? -1
                          : st.end.mcu == total ? L.mcu_rows + 1
                          : last ? -1
                                 : static_cast<int>((st.end.mcu + mpr - 1) / mpr);
    if (published < 0 || published > job.progress->load()) job.progress->publish(published);
  }
  job.joined[j].store(st.ok ? 1 : -1);
  job.joins->notify();
}

}  // namespace

struct ParallelWalk::State {
  explicit State(size_t count) : parts(count), joined(count) {}
  const ScanLayout* layout = nullptr;
  Array<uint64_t> intervals;
  Objects<Stretch> parts;
  Objects<std::atomic<int>> joined;
  Signal joins;
  Job job{};  // count 0 until the walk is set up
};

ParallelWalk::~ParallelWalk() {
  if (state_ == nullptr) return;
  state_->~State();
  std::free(state_);
}

bool ParallelWalk::start(const unsigned char* data, size_t size, const ScanLayout& layout, int stretches,
                         RowStart* rows, RowProgress* progress) {
  if (state_ != nullptr || layout.components == 0) return false;
  const size_t span = size > layout.data_start ? size - layout.data_start : 0;
  size_t count = stretches > 1 ? static_cast<size_t>(stretches) : 1;
  if (count > span / kMinStretchBytes) count = span / kMinStretchBytes;
  if (count < 2) return false;
  Array<uint64_t> intervals;
  if (layout.restart_interval > 0) {
    if (!find_intervals(data, size, layout, &intervals)) return false;
    if (count > intervals.size()) count = intervals.size();
    if (count < 2) return false;
  }
  void* memory = std::malloc(sizeof(State));
  if (memory == nullptr) return false;
  state_ = new (memory) State(count);
  State& w = *state_;
  if (!w.parts || !w.joined) return false;
  w.layout = &layout;
  w.intervals = std::move(intervals);
  for (int r = 0; r <= layout.mcu_rows; r++) rows[r] = RowStart{};
  for (size_t j = 0; j < count; j++) {
    if (!w.intervals.empty()) {
      w.parts[j].from = j * w.intervals.size() / count;
      w.parts[j].to = (j + 1) * w.intervals.size() / count;
      continue;
    }
    size_t byte = layout.data_start + j * span / count;
    if (j > 0 && data[byte] == 0 && data[byte - 1] == 0xFF) byte++;
    w.parts[j].from = static_cast<uint64_t>(byte) * 8;
    if (j > 0) w.parts[j - 1].to = w.parts[j].from;
  }
  if (w.intervals.empty()) w.parts[count - 1].to = UINT64_MAX;
  for (size_t j = 0; j < count; j++) w.joined[j].store(0);
  w.job = Job{data, size, &layout, w.parts.get(), count, rows, &w.intervals, progress, w.joined.get(), &w.joins};
  return true;
}

int ParallelWalk::jobs() const { return state_ != nullptr ? static_cast<int>(state_->job.count) : 0; }

void ParallelWalk::run_job(int index) { run_stretch(state_->job, static_cast<size_t>(index)); }

bool ParallelWalk::finish(FinderStats* stats) {
  *stats = FinderStats();
  if (jobs() == 0) return false;
  State& w = *state_;
  stats->stretches = jobs();
  for (size_t j = 0; j < w.job.count; j++) {
    stats->joined += w.parts[j].stats.joined;
    stats->rescanned += w.parts[j].stats.rescanned;
  }
  const Stretch& last = w.parts[w.job.count - 1];
  return last.ok && last.end.mcu == total_mcus(*w.layout);
}

bool find_row_starts_parallel(const unsigned char* data, size_t size, const ScanLayout& layout,
                              int stretches, FinderRunner run, int helpers, RowStart* rows,
                              RowProgress* progress, FinderStats* stats) {
  FinderStats ignored;
  if (stats == nullptr) stats = &ignored;
  *stats = FinderStats();
  ParallelWalk walk;
  if (!walk.start(data, size, layout, stretches, rows, progress)) return find_row_starts(data, size, layout, rows, progress);
  run(walk.jobs(), helpers, [](int index, int, void* context) { static_cast<ParallelWalk*>(context)->run_job(index); },
      &walk);
  if (walk.finish(stats)) return true;
  // Damage: the one-thread walk fails there too. It has the last word all the same, unless rows
  // were published (they are right up to the damage, and a band may be reading them).
  if (progress != nullptr) return false;
  stats->fell_back = true;
  return find_row_starts(data, size, layout, rows);
}
