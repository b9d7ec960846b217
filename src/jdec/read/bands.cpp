// The banded whole-image read. Every band has its own decompressor; the output rows of different
// bands never overlap, so the bands write the caller's buffer without locking. Damage anywhere
// (a warning or an error in any band) sends the caller back to the one-thread decode, whose
// output and status are then exactly those of a decode that never tried bands.
#include "read/bands.h"

#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "read/array.h"
#include "threads/choice.h"
#include "threads/cost.h"
#include "read/finder.h"
#include "read/found_streams.h"
#include "api/jdec_testing.h"
#include "api/never_destroyed.h"
#include "threads/pool.h"

namespace {

// Restart bands a thread, and the fewest MCU rows a band needs when it decodes one more MCU row
// each side of it (decoded, never converted).
constexpr int kBandsPerThread = 3;
constexpr int kMinOverlapMcuRows = 6;
// What a band waits for the finder, for each row above it, against decoding a row: the finder
// alone takes 0.26 of a one-thread decode (jpgbench --finder, 1920x1080 and 3000x2000 4:2:0 q85),
// a band decodes its overlap rows too.
constexpr double kFinderWait = 0.22;
// Entropy-coded data below which the one-thread finder walks it (stretches then cost more in
// joining and waiting than they save).
constexpr size_t kParallelFinderBytes = 96 * 1024;
// Rows handed to jpeg_read_scanlines at once.
constexpr int kBatchRows = 16;

std::atomic<int> forced_threads{0};
std::atomic<int> forced_rows{0};
std::atomic<int> last_band_count{0};
std::atomic<bool> last_restart{false};
std::atomic<bool> last_found{false};
std::atomic<int> last_synthetic{0};
std::atomic<bool> found_enabled{true};
std::atomic<int> forced_stretches{-1};
std::atomic<int> last_stretches{0};
// Forced band starts (picture rows), for uneven bands in tests.
constexpr int kMaxForcedStarts = 64;
struct ForcedStartsLock {
  std::mutex lock;  // guards forced_starts and forced_start_count
};
int forced_starts[kMaxForcedStarts];
int forced_start_count = 0;

// Where each restart interval of the picture's one scan lies in the file.
struct RestartPlan {
  size_t header_bytes = 0;  // everything before the entropy-coded data, SOS included
  size_t height_at = 0;     // offset of the frame header's 16-bit height
  Array<size_t> starts;  // each interval's first byte
  Array<size_t> ends;    // each interval's end: its marker, or where the scan ends
  int mcus_per_row = 0;
  int interval = 0;      // MCUs an interval
  int period = 0;        // MCU rows between rows that start with an interval
  int mcu_height = 0;    // pixel rows an MCU row
  int mcu_rows = 0;
  bool overlap = false;  // vertical chroma upsampling needs a neighbouring MCU row each side
};

// One band: the picture rows it writes and the stream it decodes them from.
struct Band {
  int first = 0, end = 0;  // picture rows written: [first, end)
  int row0 = 0;            // picture row of the stream's first row
  int skip = 0;            // stream rows skipped before reading
  int lines = 0;           // stream rows decoded (skipped ones included)
  int stream_height = 0;   // the stream's picture height (restart streams)
  int interval_first = 0, interval_end = 0;  // the stream's intervals (restart streams)
  bool last = false;       // reaches the end of the picture: the file's tail follows
  bool to_end = true;      // a stream band reads its stream to the end marker
  bool ok = false;
};

// A found-stream band reads only its own rows: those above them are skipped (decoded, never
// converted), those below are not read (their data is decoded all the same, for the upsampling
// of the band's last rows), and neither is the stream's end, where nothing but what the finder
// walked can stand. The last band reads the file's tail as it stands.
void read_own_rows_only(Band* band) {
  band->skip = band->first - band->row0;
  if (band->last) return;
  band->lines = band->end - band->row0;
  band->to_end = false;
}


struct BandDecoder {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  jmp_buf jump;
  int warnings;
  bool open;        // cinfo holds a started decompression
  int next_row;     // the stream row it would decode next
};

struct Batch {
  const unsigned char* data;
  size_t size;
  const BandOutput* out;
  const RestartPlan* plan;  // null: every band decodes the file itself, skipping its rows
  int width, height;
  Array<Band>* bands;
  Array<BandDecoder*>* slots;  // each slot's decompressor, carried from band to band
  // Found streams: job 0 finds the row starts, job k + 1 decodes band k as they arrive.
  const ScanLayout* layout = nullptr;
  const FoundPlan* found = nullptr;
  RowStart* rows = nullptr;  // found.grid.mcu_rows + 1 entries
  RowProgress* rows_found = nullptr;
  std::atomic<int>* synthetic = nullptr;
  // The parallel walk's stretches, jobs 1 .. walk_jobs (band 0, job 0, decodes the file itself
  // and waits for no row); null: job 0 is the one-thread finder.
  ParallelWalk* walk = nullptr;
  int walk_jobs = 0;
  // Restart streams of a Huffman-coded scan: how to walk the last interval of each band's stream
  // (null for arithmetic coding, whose engine reports bytes left before a marker where one thread does).
  const ScanLayout* restart_layout = nullptr;
};

void band_error_exit(j_common_ptr cinfo) { longjmp(static_cast<BandDecoder*>(cinfo->client_data)->jump, 1); }
void band_output_message(j_common_ptr) {}
void band_emit_message(j_common_ptr cinfo, int level) {
  if (level == -1) static_cast<BandDecoder*>(cinfo->client_data)->warnings++;
}

// Ends b's decompression, if any.
void close_decoder(BandDecoder* b) {
  if (b->open) jpeg_destroy_decompress(&b->cinfo);
  b->open = false;
}

// Starts decoding src (or the found stream `found`) into b, checked against the picture's size.
// No C++ object lives in this frame or the next one: libjpeg's errors longjmp there.
bool open_decoder(BandDecoder* b, const unsigned char* src, size_t src_size, const BandOutput& out, int width,
                  int height, FoundSource* found = nullptr) {
  std::memset(b, 0, sizeof *b);
  jpeg_decompress_struct* cinfo = &b->cinfo;
  cinfo->err = jpeg_std_error(&b->err);
  b->err.error_exit = band_error_exit;
  b->err.output_message = band_output_message;
  b->err.emit_message = band_emit_message;
  cinfo->client_data = b;
  if (setjmp(b->jump)) {
    jpeg_destroy_decompress(cinfo);
    b->open = false;
    return false;
  }
  jpeg_create_decompress(cinfo);
  b->open = true;
  cinfo->client_data = b;
  cinfo->mem->max_memory_to_use = out.max_memory;
  if (found != nullptr) found_source_attach(cinfo, found);
  else jpeg_mem_src(cinfo, src, static_cast<unsigned long>(src_size));
  bool ok = jpeg_read_header(cinfo, TRUE) == JPEG_HEADER_OK;
  if (ok) {
    cinfo->out_color_space = out.space;
    jpeg_start_decompress(cinfo);
    ok = cinfo->output_width == static_cast<JDIMENSION>(width) &&
         cinfo->output_height == static_cast<JDIMENSION>(height) &&
         cinfo->output_components == out.components;
  }
  if (!ok) close_decoder(b);
  return ok;
}

// Decodes one band's rows with b, which stands at or above the band's first stream row: skips to
// it, writes the band's rows, and reads the end of the stream when the band is its last.
bool decode_rows(BandDecoder* b, const Band& band, const BandOutput& out, int width) {
  jpeg_decompress_struct* cinfo = &b->cinfo;
  if (setjmp(b->jump)) {
    jpeg_destroy_decompress(cinfo);
    b->open = false;
    return false;
  }
  const JDIMENSION at_start = cinfo->output_scanline;
  bool ok = at_start <= static_cast<JDIMENSION>(band.skip);
  const JDIMENSION skip = static_cast<JDIMENSION>(band.skip) - at_start;
  if (ok && skip > 0) ok = jpeg_skip_scanlines(cinfo, skip) == skip;
  if (ok) {
    const JDIMENSION row_bytes = static_cast<JDIMENSION>(width) * static_cast<JDIMENSION>(out.components);
    const j_common_ptr common = reinterpret_cast<j_common_ptr>(cinfo);
    JSAMPARRAY scratch = (*cinfo->mem->alloc_sarray)(common, JPOOL_IMAGE, row_bytes, 1);
    JSAMPARRAY staging = out.convert ? (*cinfo->mem->alloc_sarray)(common, JPOOL_IMAGE, row_bytes, kBatchRows)
                                     : nullptr;
    JSAMPROW rows[kBatchRows];
    const JDIMENSION lines = static_cast<JDIMENSION>(band.lines);
    while (ok && cinfo->output_scanline < lines) {
      const JDIMENSION at = cinfo->output_scanline;
      const JDIMENSION n = lines - at < kBatchRows ? lines - at : kBatchRows;
      for (JDIMENSION i = 0; i < n; i++) {
        const int y = band.row0 + static_cast<int>(at + i);
        const bool mine = y >= band.first && y < band.end;
        rows[i] = staging ? staging[i] : mine ? out.top + y * out.step : scratch[0];
      }
      const JDIMENSION got = jpeg_read_scanlines(cinfo, rows, n);
      ok = got > 0;
      for (JDIMENSION i = 0; staging && i < got; i++) {
        const int y = band.row0 + static_cast<int>(at + i);
        if (y >= band.first && y < band.end) out.convert(staging[i], out.top + y * out.step, cinfo->output_width,
                                                          out.convert_context);
      }
    }
  }
  // The band that reaches the end of the file also reads what follows the scan, as the
  // one-thread decode does, so damage there shows too.
  const bool ends_stream = band.last || (band.stream_height > 0 && band.to_end);
  if (ok && ends_stream) ok = jpeg_finish_decompress(cinfo) == TRUE;
  ok = ok && b->warnings == 0;
  if (!ok || ends_stream) close_decoder(b);
  return ok;
}

// The restart stream of one band: the headers with the band's height, its intervals with the
// markers between them renumbered from 0, then a restart marker and an end marker (or, for the
// last band, the rest of the file as it stands). The engine adds the whole bytes left before a
// restart marker to a count it reports only at its next marker search, which the one-thread
// decode may make in another band's rows: the stream's last restart marker, read after the scan,
// makes that search, so such bytes anywhere in the stream warn in the band. Every byte of
// *stream is written (none zero-filled first); false when there is no memory for it.
bool band_stream(const Batch& batch, const Band& band, Array<unsigned char>* stream) {
  const RestartPlan& plan = *batch.plan;
  const size_t from = plan.starts[static_cast<size_t>(band.interval_first)];
  const size_t to = band.last ? batch.size : plan.ends[static_cast<size_t>(band.interval_end - 1)];
  Array<unsigned char>& s = *stream;
  if (!s.resize_for_overwrite(plan.header_bytes + (to - from) + (band.last ? 0 : 4))) return false;
  std::memcpy(s.data(), batch.data, plan.header_bytes);
  std::memcpy(s.data() + plan.header_bytes, batch.data + from, to - from);
  s[plan.height_at] = static_cast<unsigned char>(band.stream_height >> 8);
  s[plan.height_at + 1] = static_cast<unsigned char>(band.stream_height & 0xFF);
  for (int k = band.interval_first; k + 1 < band.interval_end; k++)
    s[plan.header_bytes + (plan.ends[static_cast<size_t>(k)] - from) + 1] =
        static_cast<unsigned char>(0xD0 + ((k - band.interval_first) & 7));
  if (!band.last) {
    s[s.size() - 4] = 0xFF;
    s[s.size() - 3] = static_cast<unsigned char>(0xD0 + ((band.interval_end - band.interval_first - 1) & 7));
    s[s.size() - 2] = 0xFF;
    s[s.size() - 1] = 0xD9;
  }
  return true;
}

// Job 0 of a found-stream read: the finder, publishing each row start as it goes.
void run_finder(const Batch& batch) {
  const bool ok = find_row_starts(batch.data, batch.size, *batch.layout, batch.rows, batch.rows_found);
  batch.rows_found->publish(ok ? batch.layout->mcu_rows + 1 : -1);
}

// A found-stream band: waits until the finder has passed its first MCU rows, then decodes its
// stream as the rest of its rows arrive.
bool run_found_band(const Batch& batch, Band& band, BandDecoder* b) {
  const FoundPlan& plan = *batch.found;
  const int mcu_height = plan.grid.mcu_height;
  const int first = band.row0 / mcu_height;
  const int end = band.last ? plan.grid.mcu_rows : (band.row0 + band.stream_height) / mcu_height;
  const int found = batch.rows_found->wait_for(found_rows_to_start(plan, first, end));
  FoundStart start;
  if (found < 0 || !plan_found_start(plan, first, &start)) return false;
  Objects<FoundSource> source(1);
  if (!source) return false;
  found_source_init(source.get(), plan, start, first, end);
  band.row0 = (first - (start.synthetic ? 1 : 0)) * mcu_height;
  band.stream_height = band.lines = source->stream_height;
  read_own_rows_only(&band);
  if (start.synthetic) batch.synthetic->fetch_add(1);
  const bool ok = open_decoder(b, nullptr, 0, *batch.out, batch.width, band.stream_height, source.get()) &&
                  decode_rows(b, band, *batch.out, batch.width);
  close_decoder(b);
  return ok;
}

// One band on one slot. A skipping band that starts where its slot's decompressor stopped
// carries on with it, so a slot that takes the bands in turn decodes the file once; any other
// band starts a decompressor from the top (jpeg_skip_scanlines from a row other than the first
// gave other rows than a full decode, with 4:1:0 in one-row bands). A restart or found stream
// always has a decompressor of its own.
void run_band(int index, int slot, void* context) {
  const Batch& batch = *static_cast<const Batch*>(context);
  size_t band_index = static_cast<size_t>(index);
  if (batch.found != nullptr && batch.walk == nullptr) {
    if (index == 0) {
      run_finder(batch);
      return;
    }
    band_index--;
  } else if (batch.walk != nullptr && index > 0) {
    if (index <= batch.walk_jobs) {
      batch.walk->run_job(index - 1);
      return;
    }
    band_index -= static_cast<size_t>(batch.walk_jobs);
  }
  Band& band = (*batch.bands)[band_index];
  BandDecoder*& b = (*batch.slots)[static_cast<size_t>(slot)];
  if (b == nullptr) {
    b = static_cast<BandDecoder*>(std::malloc(sizeof(BandDecoder)));
    if (b == nullptr) return;
    b->open = false;
  }
  if (batch.walk != nullptr && band_index == 0) {
    // The first band reads the file from its start, as the one-thread decode does: it needs
    // no row start, so it may run before (or on the only thread, instead of) the walk.
    close_decoder(b);
    band.row0 = band.skip = band.stream_height = 0;
    band.lines = band.end;
    band.ok = open_decoder(b, batch.data, batch.size, *batch.out, batch.width, batch.height) &&
              decode_rows(b, band, *batch.out, batch.width);
    close_decoder(b);
  } else if (batch.found != nullptr) {
    close_decoder(b);
    band.ok = run_found_band(batch, band, b);
  } else if (batch.plan == nullptr) {
    if (b->open && b->cinfo.output_scanline != static_cast<JDIMENSION>(band.skip)) close_decoder(b);
    const bool ready = b->open || open_decoder(b, batch.data, batch.size, *batch.out, batch.width, batch.height);
    band.ok = ready && decode_rows(b, band, *batch.out, batch.width);
  } else {
    close_decoder(b);
    // Bytes left before a restart marker inside the stream, which the engine may only count,
    // come out at the stream's end (see band_stream); those after its last interval, which
    // it never counts, are what the walk checks.
    if (batch.restart_layout != nullptr && !band.last &&
        !restart_intervals_clean(batch.data, batch.size, *batch.restart_layout, batch.plan->starts.data(),
                                 band.interval_end - 1, band.interval_end))
      return;
    band.skip = band.first - band.row0;
    Array<unsigned char> stream;
    band.ok = band_stream(batch, band, &stream) &&
              open_decoder(b, stream.data(), stream.size(), *batch.out, batch.width, band.stream_height) &&
              decode_rows(b, band, *batch.out, batch.width);
    close_decoder(b);
  }
}

int gcd(int a, int b) { return b == 0 ? a : gcd(b, a % b); }

// Finds every restart interval of the scan and checks that the markers run in order and that
// there are as many intervals as the picture's MCUs need. False when bands cannot start at
// intervals.
bool plan_restarts(const unsigned char* data, size_t size, j_decompress_ptr h, RestartPlan* plan) {
  if (h->restart_interval == 0 || h->src == nullptr || h->src->next_input_byte < data ||
      h->src->next_input_byte > data + size)
    return false;
  plan->header_bytes = static_cast<size_t>(h->src->next_input_byte - data);
  plan->height_at = find_frame_height(data, plan->header_bytes);
  if (plan->height_at == 0) return false;
  McuGrid grid;
  if (!mcu_grid(h, &grid)) return false;
  plan->mcus_per_row = grid.mcus_per_row;
  plan->mcu_height = grid.mcu_height;
  plan->mcu_rows = grid.mcu_rows;
  plan->overlap = grid.overlap;
  plan->interval = static_cast<int>(h->restart_interval);
  plan->period = plan->interval / gcd(plan->interval, plan->mcus_per_row);
  if (plan->mcu_rows / plan->period < 2) return false;

  const uint64_t mcus = static_cast<uint64_t>(plan->mcus_per_row) * static_cast<uint64_t>(plan->mcu_rows);
  const uint64_t count = (mcus + static_cast<uint64_t>(plan->interval) - 1) / static_cast<uint64_t>(plan->interval);
  plan->starts.clear();
  plan->ends.clear();
  if (count > SIZE_MAX || !plan->starts.reserve(static_cast<size_t>(count)) ||
      !plan->ends.reserve(static_cast<size_t>(count)))
    return false;
  size_t at = plan->header_bytes;
  if (!plan->starts.push_back(at)) return false;
  for (;;) {
    const void* hit = std::memchr(data + at, 0xFF, size - at);
    if (hit == nullptr) return false;  // the scan runs to the end of the data: damaged
    size_t i = static_cast<size_t>(static_cast<const unsigned char*>(hit) - data);
    while (i + 1 < size && data[i + 1] == 0xFF) i++;
    if (i + 1 >= size) return false;
    const unsigned char next = data[i + 1];
    if (next == 0x00) {
      at = i + 2;
      continue;
    }
    if (!plan->ends.push_back(i)) return false;
    if (next < 0xD0 || next > 0xD7) break;  // the scan's end
    if (next != 0xD0 + ((plan->ends.size() - 1) & 7) || plan->ends.size() >= count) return false;
    at = i + 2;
    if (!plan->starts.push_back(at)) return false;
  }
  return plan->ends.size() == count;
}

// The output rows' memory, lowest address first.
void output_memory(const BandOutput& out, int width, int height, ReadFacts* facts) {
  const ptrdiff_t row_bytes = static_cast<ptrdiff_t>(width) * out.components;
  const ptrdiff_t last = out.step * (height - 1);
  facts->output = last < 0 ? out.top + last : out.top;
  facts->output_bytes = static_cast<size_t>((last < 0 ? -last : last) + row_bytes);
}

// Where `threads` bands start so that wait_cost x first row + rows is the same for every band, on
// boundaries of `unit` rows: bands that skip the rows above them, or wait for the finder to pass
// them. False when there is no memory for them.
bool balanced_starts(int height, int unit, int threads, double wait_cost, Array<int>* out) {
  Array<int>& starts = *out;
  starts.clear();
  if (!starts.push_back(0)) return false;
  double keep = 1.0;
  for (int i = 0; i < threads; i++) keep *= 1.0 - wait_cost;
  const double each = height * wait_cost / (1.0 - keep);
  double start = 0;
  for (int i = 0; i + 1 < threads; i++) {
    start += each - wait_cost * start;
    const int cut = static_cast<int>(start / unit + 0.5) * unit;
    if (cut > starts.back() && cut < height && !starts.push_back(cut)) return false;
  }
  return true;
}

// Where `threads` bands start when the first decodes the file from its start at once and the
// others start once the parallel walk (finder_share of a decode, on the other threads) has found
// their rows: finder_share x the first band's rows + the first's rows = every other band's rows,
// on boundaries of `unit` rows. False when there is no memory for them.
bool parallel_starts(int height, int unit, int threads, double finder_share, Array<int>* out) {
  Array<int>& starts = *out;
  starts.clear();
  if (!starts.push_back(0)) return false;
  const double first = height * (1.0 + finder_share) / threads;
  const double each = (height - first) / (threads - 1);
  for (int i = 0; i + 1 < threads; i++) {
    const int cut = static_cast<int>((first + i * each) / unit + 0.5) * unit;
    if (cut > starts.back() && cut < height && !starts.push_back(cut)) return false;
  }
  return true;
}

// Stretches of the parallel walk for a read on `threads` threads over `bytes` of entropy-coded
// data: one a thread besides the first band's, where the data is long enough for them to pay;
// 0 for the one-thread finder.
int finder_stretches(int threads, size_t bytes) {
  const int forced = forced_stretches.load();
  if (forced >= 0) return forced;
  return threads >= 3 && bytes >= kParallelFinderBytes ? threads - 1 : 0;
}

// Bands that each start at a skip: sized so that skip_cost x first row + rows is the same for
// every band, on boundaries of `unit` rows. False when there is no memory for them.
bool plan_skip_bands(int height, int unit, int threads, double skip_cost, Array<Band>* bands) {
  const int rows = forced_rows.load();
  Array<int> cuts;
  if (rows > 0) {
    if (!cuts.push_back(0)) return false;
    for (int y = rows; y < height; y += rows)
      if (!cuts.push_back(y)) return false;
  } else if (!balanced_starts(height, unit, threads, skip_cost, &cuts)) {
    return false;
  }
  if (!cuts.push_back(height)) return false;
  for (size_t i = 0; i + 1 < cuts.size(); i++) {
    Band b;
    b.first = b.skip = cuts[i];
    b.end = b.lines = cuts[i + 1];
    b.last = b.end == height;
    if (!bands->push_back(b)) return false;
  }
  return true;
}

// How many restart bands: a whole number of waves of one band a thread (several waves, so that
// threads that come free late take a share and a thread that never comes costs only its bands),
// fewer waves where bands would get fewer MCU rows than pay for the two decoded twice for the
// upsampling (one each side). The units are then spread evenly, so the last wave is as full as
// the others.
int restart_band_count(const RestartPlan& plan, int units, int threads) {
  const int fewest = plan.overlap ? (kMinOverlapMcuRows + plan.period - 1) / plan.period : 1;
  for (int waves = kBandsPerThread; waves >= 1; waves--)
    if (units / (waves * threads) >= fewest) return waves * threads;
  const int bands = units / fewest;
  return bands < 1 ? 1 : bands;
}

// Where bands begin, in units of `unit_rows` picture rows: the forced starts, else bands of the
// forced height, else `automatic` (picture rows) or the automatic share. False when there is no
// memory for them.
bool band_units(const RestartPlan& plan, int units, int unit_rows, int threads, const Array<int>* automatic,
                Array<int>* out) {
  Array<int>& starts = *out;
  starts.clear();
  if (!starts.push_back(0)) return false;
  {
    std::lock_guard<std::mutex> lock(never_destroyed<ForcedStartsLock>().lock);
    for (int i = 0; i < forced_start_count; i++) {
      const int u = forced_starts[i] / unit_rows;
      if (u > starts.back() && u < units && !starts.push_back(u)) return false;
    }
  }
  if (starts.size() > 1) return true;
  const int rows = forced_rows.load();
  if (rows == 0 && automatic != nullptr) {
    for (int row : *automatic)
      if (row / unit_rows > starts.back() && row / unit_rows < units && !starts.push_back(row / unit_rows))
        return false;
    return true;
  }
  if (rows > 0) {
    const int per_band = (rows + unit_rows - 1) / unit_rows;
    for (int u = per_band; u < units; u += per_band)
      if (!starts.push_back(u)) return false;
    return true;
  }
  const int count = restart_band_count(plan, units, threads);
  for (int k = 1; k < count; k++) {
    const int u = static_cast<int>(static_cast<int64_t>(k) * units / count);
    if (u > starts.back() && u < units && !starts.push_back(u)) return false;
  }
  return true;
}

// Bands on rows that start with a restart interval, `period` MCU rows apart (1 for found
// streams, which start at any MCU row), each stream reaching one MCU row beyond its band where
// upsampling needs it. `automatic`: where bands start (picture rows) unless tests force them.
// False when there is no memory for them.
bool plan_restart_bands(const RestartPlan& plan, int height, int threads, Array<Band>* bands,
                        const Array<int>* automatic = nullptr) {
  const int unit_rows = plan.period * plan.mcu_height;
  const int units = (plan.mcu_rows + plan.period - 1) / plan.period;
  Array<int> starts;
  if (!band_units(plan, units, unit_rows, threads, automatic, &starts)) return false;
  for (size_t k = 0; k < starts.size(); k++) {
    const int u0 = starts[k];
    const int u1 = k + 1 < starts.size() ? starts[k + 1] : units;
    const int s = plan.overlap && u0 > 0 ? (u0 - 1) * plan.period : u0 * plan.period;
    int e = (plan.overlap && u1 < units ? u1 + 1 : u1) * plan.period;
    if (e > plan.mcu_rows) e = plan.mcu_rows;
    Band b;
    b.first = u0 * unit_rows;
    b.end = u1 == units ? height : u1 * unit_rows;
    b.row0 = s * plan.mcu_height;
    b.last = e == plan.mcu_rows;
    const int stream_end = b.last ? height : e * plan.mcu_height;
    b.stream_height = b.lines = stream_end - b.row0;
    if (plan.interval > 0) {
      const uint64_t mpr = static_cast<uint64_t>(plan.mcus_per_row);
      b.interval_first = static_cast<int>(static_cast<uint64_t>(s) * mpr / static_cast<uint64_t>(plan.interval));
      b.interval_end = b.last ? static_cast<int>(plan.starts.size())
                              : static_cast<int>(static_cast<uint64_t>(e) * mpr / static_cast<uint64_t>(plan.interval));
    }
    if (!bands->push_back(b)) return false;
  }
  return true;
}

bool try_bands(const unsigned char* data, size_t size, j_decompress_ptr h, const BandOutput& out) {
  if (h->progressive_mode || h->comps_in_scan < h->num_components) return false;
  const int width = static_cast<int>(h->image_width), height = static_cast<int>(h->image_height);
  ReadFacts facts = read_facts(h);
  facts.forced = forced_threads.load();
  output_memory(out, width, height, &facts);
  // Finding the restart intervals walks the whole file: not when one thread decodes anyway
  // (streams get the most threads).
  ThreadChoice choice;
  if (!choice_begin(facts, &choice) || choice_threads(choice, PieceKind::restart_streams) < 2) return false;
  RestartPlan plan;
  bool restart = plan_restarts(data, size, h, &plan);
  // Without restart markers, bands may start wherever the finder finds the rows. Pictures with
  // markers keep restart streams, or skip where those cannot start rows.
  FoundPlan found;
  ScanLayout layout;
  // Restart streams trust the end of each band's last interval only once the band has walked it:
  // a Huffman-coded scan the walk cannot follow skips instead.
  const bool restart_walkable = restart && !h->arith_code && scan_layout(data, size, h, &layout) &&
                                layout.mcu_rows == plan.mcu_rows;
  if (restart && !h->arith_code && !restart_walkable) restart = false;
  const bool found_possible = !restart && found_enabled.load() && plan_found_streams(data, size, h, &found) &&
                              found_streams_always_start(found) && scan_layout(data, size, h, &layout) &&
                              layout.mcu_rows == found.grid.mcu_rows;
  PieceKind kind = restart ? PieceKind::restart_streams : found_possible ? PieceKind::found_streams : PieceKind::skip_bands;
  int threads = choice_threads(choice, kind);
  if (threads < 2) return false;

  Array<Band> bands;
  Array<RowStart> rows;
  RowProgress progress;
  ParallelWalk walk;
  bool walking = false;
  if (restart && !plan_restart_bands(plan, height, threads, &bands)) return false;
  const bool restart_streams = bands.size() >= 2;
  bool found_streams = false;
  if (!restart_streams && found_possible) {
    bands.clear();
    RestartPlan rows_plan;
    rows_plan.mcus_per_row = found.grid.mcus_per_row;
    rows_plan.mcu_height = found.grid.mcu_height;
    rows_plan.mcu_rows = found.grid.mcu_rows;
    rows_plan.overlap = found.grid.overlap;
    rows_plan.period = 1;
    // Sized before any job runs: the bands read entries while the finder fills others.
    if (!rows.resize(static_cast<size_t>(found.grid.mcu_rows) + 1)) return false;
    const int stretches = finder_stretches(threads, size - layout.data_start);
    walking = stretches >= 2 && walk.start(data, size, layout, stretches, rows.data(), &progress);
    // With the parallel walk, the first band starts at once and the others once the stretches
    // are joined, all about together; with the one-thread finder, a band starts once the finder
    // has passed its first row, so later bands start later and are smaller, one a thread (the
    // finder's thread takes the last).
    Array<int> starts;
    if (!(walking ? parallel_starts(height, found.grid.mcu_height, threads, kFinderWait, &starts)
                  : balanced_starts(height, found.grid.mcu_height, threads, kFinderWait, &starts)) ||
        !plan_restart_bands(rows_plan, height, threads, &bands, &starts))
      return false;
    found_streams = bands.size() >= 2;
  }
  if (!restart_streams && !found_streams) {
    // Skipping arithmetic-coded rows costs as much as decoding them.
    if (h->arith_code) return false;
    kind = PieceKind::skip_bands;
    threads = choice_threads(choice, kind);
    if (threads < 2) return false;
    bands.clear();
    const int unit = 8 * (h->comps_in_scan == 1 ? 1 : h->max_v_samp_factor);
    if (!plan_skip_bands(height, unit, threads, facts.full_chroma ? kCost.skip_share_full : kCost.skip_share, &bands))
      return false;
  }
  if (bands.size() < 2) return false;

  if (!found_streams) walking = false;
  const int walk_jobs = walking ? walk.jobs() : 0;
  const int jobs = static_cast<int>(bands.size()) + (found_streams ? (walking ? walk_jobs : 1) : 0);
  const int helpers = threads - 1 < jobs - 1 ? threads - 1 : jobs - 1;
  Array<BandDecoder*> slots;
  if (!slots.assign(static_cast<size_t>(helpers) + 1, nullptr)) return false;
  Batch batch{data, size, &out, restart_streams ? &plan : nullptr, width, height, &bands, &slots};
  if (restart_streams && restart_walkable) batch.restart_layout = &layout;
  std::atomic<int> synthetic{0};
  if (found_streams) {
    found.rows = rows.data();
    found.rows_found = &progress;
    batch.layout = &layout;
    batch.found = &found;
    batch.rows = rows.data();
    batch.rows_found = &progress;
    batch.synthetic = &synthetic;
    batch.walk = walking ? &walk : nullptr;
    batch.walk_jobs = walk_jobs;
  }
  pool_run(jobs, helpers, run_band, &batch);
  for (BandDecoder* b : slots) {
    if (b != nullptr) close_decoder(b);
    std::free(b);
  }
  FinderStats walk_stats;
  if (walking && !walk.finish(&walk_stats)) return false;
  for (const Band& b : bands)
    if (!b.ok) return false;
  last_stretches = walk_stats.stretches;
  choice_band_read_done(choice, kind, threads);
  last_band_count = static_cast<int>(bands.size());
  last_restart = restart_streams;
  last_found = found_streams;
  last_synthetic = synthetic.load();
  return true;
}

}  // namespace

bool read_in_bands(const unsigned char* data, size_t size, j_decompress_ptr header, const BandOutput& out) {
  last_band_count = 0;
  last_restart = false;
  last_found = false;
  last_synthetic = 0;
  last_stretches = 0;
  return try_bands(data, size, header, out);
}

void jdec_testing_set_bands(int threads, int band_rows) {
  forced_threads = threads > 0 ? threads : 0;
  forced_rows = band_rows > 0 ? band_rows : 0;
}

int jdec_testing_last_bands(bool* restart_streams) {
  if (restart_streams != nullptr) *restart_streams = last_restart.load();
  return last_band_count.load();
}

void jdec_testing_set_band_starts(const int* rows, int count) {
  std::lock_guard<std::mutex> lock(never_destroyed<ForcedStartsLock>().lock);
  forced_start_count = rows != nullptr && count > 0 ? (count < kMaxForcedStarts ? count : kMaxForcedStarts) : 0;
  for (int i = 0; i < forced_start_count; i++) forced_starts[i] = rows[i];
}

void jdec_testing_set_found_streams(bool enabled) { found_enabled = enabled; }

bool jdec_testing_last_found_streams(int* synthetic_bands) {
  if (synthetic_bands != nullptr) *synthetic_bands = last_synthetic.load();
  return last_found.load();
}

void jdec_testing_set_finder_stretches(int stretches) { forced_stretches = stretches < 0 ? -1 : stretches; }

int jdec_testing_last_stretches() { return last_stretches.load(); }
