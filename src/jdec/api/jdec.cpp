// libjdec10 on libjpeg-turbo's libjpeg API.
//
// One decompressor per record, kept behind Private between READPARAMS and READWHOLEIMAGE so the
// header is parsed once. libjpeg's fatal errors longjmp back to the entry point that made the
// call (run_read); nothing between setjmp and longjmp owns a C++ object.
#include "jdec.h"

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#ifndef _WIN32
#include <pthread.h>
#endif

#include "read/bands.h"
#include "api/process.h"
#include "api/records.h"
#include "api/startup.h"
#include "threads/choice.h"

namespace {

// A whole-image pixel cap (16384 x 16384) and libjpeg's working memory cap: a progressive file
// of that size needs about 1.5 GiB of coefficients and is refused with JD_ERR_NO_MEMORY.
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;
constexpr long kMaxEngineMemory = 1024L * 1024 * 1024;
// Progressive files may carry any number of scans, each a pass over the whole picture; real
// encoders write about 10. Capped both as scans and as scans x pixels (a 16384 x 16384 picture
// gets 32 scans), so that a small file cannot buy hours of work.
constexpr uint64_t kMaxScans = 500;
constexpr uint64_t kMaxScanPixels = uint64_t{1} << 33;
// The work budget, in block-scans (one scan's pass over one 8 x 8 block): a file may ask for
// kWorkPerByte of them per byte it holds. Photos come to 2-5 a byte, flat pictures to 4-40
// (Huffman) and up to 80 (arithmetic-coded progressive, a thousandfold smaller than its pixels);
// files built to repeat scans over a large picture to hundreds or thousands. A scan costs about
// 60 ns a block, so a byte buys at most about 8 us of work.
constexpr uint64_t kWorkPerByte = 128;
// Rows handed to jpeg_read_scanlines at once when CMYK goes through a staging buffer.
constexpr int kStagingRows = 16;

enum Phase { kIdle, kHeader, kStarted, kRowsDone };

struct Decoder {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  jpeg_progress_mgr progress;
  jmp_buf jump;
  bool created;
  bool header_ready;  // jpeg_read_header done for (source, source_size), not yet started
  const unsigned char* source;
  int32_t source_size;
  Phase phase;
  int eof_warnings;
  int other_warnings;
  int32_t refusal;  // why the header read or the progress monitor refused the file, else JD_OK
  uint64_t blocks;  // 8 x 8 blocks in all components of the picture
  uint64_t work_budget;
};

Decoder* decoder_of(j_common_ptr cinfo) { return static_cast<Decoder*>(cinfo->client_data); }

void on_error_exit(j_common_ptr cinfo) { longjmp(decoder_of(cinfo)->jump, 1); }

void on_output_message(j_common_ptr) {}

// Level -1 is a warning: damaged data the engine worked around. Levels 0 and up are traces.
void on_emit_message(j_common_ptr cinfo, int level) {
  if (level != -1) return;
  Decoder* d = decoder_of(cinfo);
  cinfo->err->num_warnings++;
  if (cinfo->err->msg_code == JWRN_JPEG_EOF)
    d->eof_warnings++;
  else
    d->other_warnings++;
}

// The scan limits for `scans` scans over the picture: JD_OK, JD_ERR_TOO_MANY_SCANS or
// JD_ERR_TOO_MUCH_WORK.
int32_t scan_limits(const Decoder* d, uint64_t scans) {
  const uint64_t pixels = static_cast<uint64_t>(d->cinfo.image_width) * d->cinfo.image_height;
  if (scans > kMaxScans || scans * pixels > kMaxScanPixels) return JD_ERR_TOO_MANY_SCANS;
  if (scans * d->blocks > d->work_budget) return JD_ERR_TOO_MUCH_WORK;
  return JD_OK;
}

// The header read counts the scans before any decoding; this stops whatever that count missed
// as soon as the engine starts the scan too many.
void on_progress(j_common_ptr cinfo) {
  Decoder* d = decoder_of(cinfo);
  const int32_t status = scan_limits(d, static_cast<uint64_t>(d->cinfo.input_scan_number));
  if (status != JD_OK) {
    d->refusal = status;
    longjmp(d->jump, 1);
  }
}

int32_t status_of_error(const Decoder* d, int code) {
  if (d->refusal != JD_OK) return d->refusal;
  switch (code) {
    case JERR_NO_SOI: return JD_ERR_NOT_JPEG;
    case JERR_INPUT_EMPTY: return JD_ERR_NO_INPUT;
    case JERR_BAD_PRECISION: return JD_ERR_PRECISION;
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW: return JD_ERR_TOO_LARGE;
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE:
    case JERR_TFILE_CREATE:
    case JERR_TFILE_READ:
    case JERR_TFILE_SEEK:
    case JERR_TFILE_WRITE: return JD_ERR_NO_MEMORY;
    case JERR_CONVERSION_NOTIMPL: return JD_ERR_BAD_CONVERSION;
    case JERR_NOT_COMPILED:
    case JERR_NOTIMPL:
    case JERR_FRACT_SAMPLE_NOTIMPL:
    case JERR_SOF_UNSUPPORTED: return JD_ERR_UNSUPPORTED;
    case JERR_BAD_ALIGN_TYPE:
    case JERR_BAD_ALLOC_CHUNK:
    case JERR_BAD_BUFFER_MODE:
    case JERR_BAD_LIB_VERSION:
    case JERR_BAD_POOL_ID:
    case JERR_BAD_STATE:
    case JERR_BAD_STRUCT_SIZE:
    case JERR_BAD_VIRTUAL_ACCESS:
    case JERR_VIRTUAL_BUG: return JD_ERR_INTERNAL;
    default: break;
  }
  // Once the data has run out, the engine reads a made-up end marker again and again; whatever
  // it then complains about, the cause is the missing data.
  if (d->eof_warnings > 0 && d->phase == kHeader) return JD_ERR_TRUNCATED;
  return JD_ERR_CORRUPT;
}

int32_t status_of_warnings(const Decoder* d) {
  if (d->eof_warnings > 0) return JD_WARN_TRUNCATED;
  if (d->other_warnings > 0) return JD_WARN_CORRUPT;
  return JD_OK;
}

int32_t color_of(J_COLOR_SPACE space) {
  switch (space) {
    case JCS_GRAYSCALE: return JD_GRAYSCALE;
    case JCS_RGB: return JD_RGB;
    case JCS_YCbCr: return JD_YCBCR;
    case JCS_CMYK: return JD_CMYK;
    case JCS_YCCK: return JD_YCCK;
    default: return JD_UNKNOWN;
  }
}

// How a file's model becomes DIBColor: the engine's output space, the bytes a pixel, and
// whether CMYK still has to be turned into RGB by us.
struct Output {
  J_COLOR_SPACE space;
  int channels;
  bool cmyk_to_rgb;
  int red, green, blue, alpha;  // byte offsets within a pixel for cmyk_to_rgb; alpha -1 = none
};

bool choose_output(int32_t file_color, int32_t dib_color, Output* out) {
  const bool ink = file_color == JD_CMYK || file_color == JD_YCCK;
  const bool light = file_color == JD_GRAYSCALE || file_color == JD_RGB || file_color == JD_YCBCR;
  if (!ink && !light) return false;
  switch (dib_color) {
    case JD_RGBA: *out = {ink ? JCS_CMYK : JCS_EXT_RGBA, 4, ink, 0, 1, 2, 3}; return true;
    case JD_BGRA: *out = {ink ? JCS_CMYK : JCS_EXT_BGRA, 4, ink, 2, 1, 0, 3}; return true;
    case JD_RGB:
    case JD_YCBCR: *out = {ink ? JCS_CMYK : JCS_RGB, 3, ink, 0, 1, 2, -1}; return true;
    case JD_BGR: *out = {ink ? JCS_CMYK : JCS_EXT_BGR, 3, ink, 2, 1, 0, -1}; return true;
    case JD_GRAYSCALE:
      if (ink) return false;
      *out = {JCS_GRAYSCALE, 1, false, 0, 0, 0, -1};
      return true;
    case JD_CMYK:
      if (!ink) return false;
      *out = {JCS_CMYK, 4, false, 0, 0, 0, -1};
      return true;
    default: return false;
  }
}

// Adobe inverted CMYK: 255 means no ink, so R = C * K / 255, rounded.
void cmyk_row_to_rgb(const JSAMPLE* src, unsigned char* dst, JDIMENSION width, const Output& o) {
  for (JDIMENSION x = 0; x < width; x++, src += 4, dst += o.channels) {
    const unsigned k = src[3];
    const unsigned char r = static_cast<unsigned char>((src[0] * k + 127) / 255);
    const unsigned char g = static_cast<unsigned char>((src[1] * k + 127) / 255);
    const unsigned char b = static_cast<unsigned char>((src[2] * k + 127) / 255);
    dst[o.red] = r;
    dst[o.green] = g;
    dst[o.blue] = b;
    if (o.alpha >= 0) dst[o.alpha] = 255;
  }
}

void convert_cmyk_row(const JSAMPLE* from, unsigned char* to, JDIMENSION width, const void* output) {
  cmyk_row_to_rgb(from, to, width, *static_cast<const Output*>(output));
}

void destroy(Decoder* d) {
  if (d->created) jpeg_destroy_decompress(&d->cinfo);
  d->created = false;
  d->header_ready = false;
  d->phase = kIdle;
}

int32_t check_size(const Decoder* d) {
  const uint64_t w = d->cinfo.image_width, h = d->cinfo.image_height;
  if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff || w * h > kMaxPixels)
    return JD_ERR_TOO_LARGE;
  return JD_OK;
}

// The SOS markers of a whole file, as the engine meets them: marker segments are skipped by
// their length, entropy-coded data up to its next marker (a 0xFF not followed by a stuffed zero
// or a restart marker), anything else up to the next 0xFF; the count ends at EOI.
uint64_t count_scans(const unsigned char* data, size_t size) {
  uint64_t scans = 0;
  size_t i = 0;
  while (i < size) {
    const void* ff = std::memchr(data + i, 0xFF, size - i);
    if (ff == nullptr) break;
    size_t m = static_cast<size_t>(static_cast<const unsigned char*>(ff) - data) + 1;
    while (m < size && data[m] == 0xFF) m++;
    if (m >= size) break;
    const unsigned char code = data[m];
    if (code == 0xD9) break;
    if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD8)) {
      i = m + 1;  // stuffed zero, TEM, RSTn, SOI: no length follows
      continue;
    }
    if (code == 0xDA) scans++;
    if (m + 2 >= size) break;
    const size_t length = static_cast<size_t>(data[m + 1]) << 8 | data[m + 2];
    if (length < 2) break;  // the engine fails on it
    i = m + 1 + length;
  }
  return scans;
}

uint64_t blocks_of(const jpeg_decompress_struct& cinfo) {
  uint64_t blocks = 0;
  for (int i = 0; i < cinfo.num_components; i++)
    blocks += static_cast<uint64_t>(cinfo.comp_info[i].width_in_blocks) * cinfo.comp_info[i].height_in_blocks;
  return blocks;
}

// The work budget, checked before any decoding. A Huffman-coded block takes at least one bit
// in the first DC scan, so a Huffman file with fewer bits than blocks cannot be complete
// (arithmetic coding goes below a bit a block, so only the budget applies to it); and every
// scan is a pass over the picture, so scans x blocks must stay within the bytes' budget.
int32_t check_work(Decoder* d, size_t size) {
  d->blocks = blocks_of(d->cinfo);
  d->work_budget = kWorkPerByte * size;
  if (!d->cinfo.arith_code && d->blocks > uint64_t{8} * size) return JD_ERR_TOO_MUCH_WORK;
  // A sequential file whose first scan holds every component has that one scan: the engine
  // refuses a second. Only the others need their scans counted.
  const bool one_scan = !d->cinfo.progressive_mode && d->cinfo.comps_in_scan == d->cinfo.num_components;
  return scan_limits(d, one_scan ? 1 : count_scans(d->source, size));
}

// Reads the header of the record's data unless the decompressor already holds it.
void ensure_header(Decoder* d, const JD_PROPERTIES* p) {
  if (d->header_ready && d->source == p->JPGBytes && d->source_size == p->JPGSizeBytes) return;
  // A fresh decompressor for every header read: libjpeg keeps the Huffman and quantisation
  // tables of the file it read before, and a file that uses a table before it defines one would
  // decode with those instead of the standard ones (the same bytes, other pixels).
  destroy(d);
  d->cinfo.err = jpeg_std_error(&d->err);
  d->err.error_exit = on_error_exit;
  d->err.output_message = on_output_message;
  d->err.emit_message = on_emit_message;
  // Before the decompressor is made: making it may fail (no memory) and longjmp through
  // on_error_exit, which finds the Decoder here (jpeg_create_decompress keeps the field).
  d->cinfo.client_data = d;
  d->created = true;
  jpeg_create_decompress(&d->cinfo);
  d->cinfo.mem->max_memory_to_use = kMaxEngineMemory;
  d->progress.progress_monitor = on_progress;
  d->cinfo.progress = &d->progress;
  d->header_ready = false;
  d->phase = kHeader;
  d->eof_warnings = 0;
  d->other_warnings = 0;
  d->refusal = JD_OK;
  d->blocks = 0;
  d->work_budget = UINT64_MAX;
  d->err.num_warnings = 0;
  jpeg_mem_src(&d->cinfo, p->JPGBytes, static_cast<unsigned long>(p->JPGSizeBytes));
  jpeg_read_header(&d->cinfo, TRUE);
  d->source = p->JPGBytes;
  d->source_size = p->JPGSizeBytes;
  d->header_ready = true;
  d->refusal = check_size(d);
  if (d->refusal == JD_OK) d->refusal = check_work(d, static_cast<size_t>(p->JPGSizeBytes));
}

// The header's refusal (size or work budget) is kept with the header: the decompressor is not
// started, so a later call on the same data gets the same answer.
int32_t read_params(Decoder* d, JD_PROPERTIES* p) {
  ensure_header(d, p);
  if (d->refusal != JD_OK) return d->refusal;
  p->JPGWidth = static_cast<int32_t>(d->cinfo.image_width);
  p->JPGHeight = static_cast<int32_t>(d->cinfo.image_height);
  p->JPGChannels = d->cinfo.num_components;
  p->JPGColor = color_of(d->cinfo.jpeg_color_space);
  return JD_OK;
}

int32_t read_whole_image(Decoder* d, JD_PROPERTIES* p) {
  ensure_header(d, p);
  if (d->refusal != JD_OK) return d->refusal;
  jpeg_decompress_struct* cinfo = &d->cinfo;

  Output out;
  if (!choose_output(color_of(cinfo->jpeg_color_space), p->DIBColor, &out))
    return JD_ERR_BAD_CONVERSION;
  const int64_t width = cinfo->image_width, height = cinfo->image_height;
  const int64_t dib_height = p->DIBHeight;
  if (p->DIBBytes == nullptr || p->DIBWidth != width || (dib_height != height && -dib_height != height) ||
      p->DIBChannels != out.channels || p->DIBPadBytes < 0)
    return JD_ERR_BAD_DIB;
  const int64_t stride = width * out.channels + p->DIBPadBytes;
  if (stride > PTRDIFF_MAX / height) return JD_ERR_BAD_DIB;

  // Several threads where the picture allows; otherwise, or after damage in any band, the
  // one-thread decode below. While the process ends, always this thread alone (api/process.h).
  const BandOutput banded{out.space, out.cmyk_to_rgb ? 4 : out.channels,
                          p->DIBBytes + (dib_height > 0 ? 0 : (height - 1) * stride), static_cast<ptrdiff_t>(dib_height > 0 ? stride : -stride),
                          out.cmyk_to_rgb ? convert_cmyk_row : nullptr, &out, kMaxEngineMemory};
  if (!process_ending() && read_in_bands(p->JPGBytes, static_cast<size_t>(p->JPGSizeBytes), cinfo, banded)) {
    d->header_ready = false;
    d->phase = kIdle;
    p->Warnings = 0;
    return JD_OK;
  }

  cinfo->out_color_space = out.space;
  d->header_ready = false;
  d->phase = kStarted;
  const ReadFacts facts = read_facts(cinfo);  // before the decode: its end frees the components
  const int64_t decode_started = choice_clock_ns();
  jpeg_start_decompress(cinfo);
  if (cinfo->output_width != cinfo->image_width || cinfo->output_height != cinfo->image_height ||
      cinfo->output_components != (out.cmyk_to_rgb ? 4 : out.channels))
    return JD_ERR_INTERNAL;

  const JDIMENSION rows_total = cinfo->output_height;
  JSAMPARRAY rows = static_cast<JSAMPARRAY>((*cinfo->mem->alloc_large)(
      reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, sizeof(JSAMPROW) * rows_total));
  for (JDIMENSION y = 0; y < rows_total; y++) {
    const int64_t row = dib_height > 0 ? y : height - 1 - y;
    rows[y] = p->DIBBytes + row * stride;
  }
  if (!out.cmyk_to_rgb) {
    // Straight into the caller's rows.
    while (cinfo->output_scanline < rows_total) {
      if (jpeg_read_scanlines(cinfo, rows + cinfo->output_scanline,
                              rows_total - cinfo->output_scanline) == 0)
        return JD_ERR_INTERNAL;
    }
  } else {
    JSAMPARRAY staging = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo),
                                                      JPOOL_IMAGE, cinfo->output_width * 4,
                                                      kStagingRows);
    while (cinfo->output_scanline < rows_total) {
      const JDIMENSION first = cinfo->output_scanline;
      const JDIMENSION n = jpeg_read_scanlines(cinfo, staging, kStagingRows);
      if (n == 0) return JD_ERR_INTERNAL;
      for (JDIMENSION i = 0; i < n; i++) cmyk_row_to_rgb(staging[i], rows[first + i], cinfo->output_width, out);
    }
  }
  d->phase = kRowsDone;
  jpeg_finish_decompress(cinfo);
  d->phase = kIdle;
  p->Warnings = static_cast<int32_t>(d->err.num_warnings);
  const int32_t status = status_of_warnings(d);
  if (status == JD_OK) choice_one_thread_done(facts, choice_clock_ns() - decode_started);
  return status;
}

// The one place libjpeg's longjmp lands. After a fatal error the decompressor is thrown away;
// an error after the last row was written leaves a whole picture, so it counts as damage.
int32_t run_read(Decoder* d, JD_PROPERTIES* p, int32_t operation) {
  if (setjmp(d->jump)) {
    const Phase phase = d->phase;
    const int code = d->err.msg_code;
    int32_t status = status_of_error(d, code);
    if (phase == kRowsDone) {
      status = status_of_warnings(d);
      if (status == JD_OK) status = JD_WARN_CORRUPT;
    }
    p->Warnings = static_cast<int32_t>(d->err.num_warnings) + (phase == kRowsDone ? 1 : 0);
    destroy(d);
    return status;
  }
  int32_t status = operation == JD_BUFF_READPARAMS ? read_params(d, p) : read_whole_image(d, p);
  if (d->phase == kStarted) {
    // Left mid-decode by one of our own checks: the decompressor is not reusable as it is.
    destroy(d);
  }
  return status;
}

bool record_ok(const JD_PROPERTIES* p) { return p->Size == sizeof(JD_PROPERTIES); }

void release(Decoder* d) {
  if (d == nullptr) return;
  destroy(d);
  std::free(d);
}

// jdRead on a record the table has marked busy for this call; d is its state, or null.
int32_t read_claimed(JD_PROPERTIES* props, Decoder* d, int32_t operation) {
  if (operation != JD_BUFF_READPARAMS && operation != JD_BUFF_READWHOLEIMAGE)
    return JD_ERR_BAD_OPERATION;
  if (operation == JD_BUFF_READWHOLEIMAGE) props->Warnings = 0;
  if (props->JPGBytes == nullptr || props->JPGSizeBytes <= 0) return JD_ERR_NO_INPUT;
  if (d == nullptr) {
    d = static_cast<Decoder*>(std::calloc(1, sizeof(Decoder)));
    if (d == nullptr) return JD_ERR_NO_MEMORY;
    records_attach(props, d);
  }
  return run_read(d, props, operation);
}

// No call is a cancellation point: a host thread cancelled during a call (deferred, the default)
// is cancelled at its own next cancellation point after the call, never inside the library's
// locks, waits and files. Each entry point holds one for the whole of the call; the caller's
// state comes back as it was. (Windows threads have no cancellation.)
class CancellationOff {
 public:
#ifndef _WIN32
  CancellationOff() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &caller_state_); }
  ~CancellationOff() { pthread_setcancelstate(caller_state_, nullptr); }

 private:
  int caller_state_ = PTHREAD_CANCEL_ENABLE;
#else
  CancellationOff() {}
  ~CancellationOff() {}
#endif
};

#define JDEC_STR2(x) #x
#define JDEC_STR(x) JDEC_STR2(x)

}  // namespace

extern "C" {

JDEXPORT int32_t JDAPI jdInit(JD_PROPERTIES* props) {
  const CancellationOff no_cancel;
  if (props == nullptr) return JD_ERR_NULL_RECORD;
  startup_on_init();
  void* state = nullptr;
  const int32_t status = records_take_address(props, &state);
  if (status != JD_OK) return status;
  release(static_cast<Decoder*>(state));
  std::memset(props, 0, sizeof *props);
  props->Size = sizeof *props;
  return JD_OK;
}

JDEXPORT int32_t JDAPI jdFree(JD_PROPERTIES* props) {
  const CancellationOff no_cancel;
  if (props == nullptr) return JD_ERR_NULL_RECORD;
  if (!record_ok(props)) return JD_ERR_NOT_INITIALISED;
  void* state = nullptr;
  const int32_t status = records_take(props, &state);
  release(static_cast<Decoder*>(state));
  return status;
}

JDEXPORT int32_t JDAPI jdRead(JD_PROPERTIES* props, int32_t operation) {
  const CancellationOff no_cancel;
  if (props == nullptr) return JD_ERR_NULL_RECORD;
  if (!record_ok(props)) return JD_ERR_NOT_INITIALISED;
  void* state = nullptr;
  void* stale = nullptr;
  const int32_t claim = records_begin_read(props, &state, &stale);
  if (claim != JD_OK) return claim;
  release(static_cast<Decoder*>(stale));
  const int32_t status = read_claimed(props, static_cast<Decoder*>(state), operation);
  records_end_read(props);
  return status;
}

JDEXPORT int32_t JDAPI jdWrite(JD_PROPERTIES* props, int32_t) {
  const CancellationOff no_cancel;
  if (props == nullptr) return JD_ERR_NULL_RECORD;
  return JD_ERR_NOT_SUPPORTED;
}

JDEXPORT const char* JDAPI jdGetLibVersion(void) {
  const CancellationOff no_cancel;
  return "libjdec10 " JDEC_VERSION " (libjpeg-turbo " JDEC_STR(LIBJPEG_TURBO_VERSION) ")";
}

JDEXPORT const char* JDAPI jdErrorStr(int32_t status) {
  const CancellationOff no_cancel;
  switch (status) {
    case JD_OK: return "Success.";
    case JD_WARN_TRUNCATED:
      return "The picture was decoded, but the data ended early; the missing part is grey or has "
             "less detail.";
    case JD_WARN_CORRUPT: return "The picture was decoded, but corrupt data in it was skipped.";
    case JD_ERR_NULL_RECORD: return "The properties record's address is null.";
    case JD_ERR_NOT_INITIALISED: return "The properties record was not set up by jdInit.";
    case JD_ERR_BAD_OPERATION: return "jdRead does not know this operation code.";
    case JD_ERR_NO_INPUT: return "There is no JPEG data: JPGBytes is null or JPGSizeBytes is not positive.";
    case JD_ERR_NOT_JPEG: return "The data is not a JPEG file.";
    case JD_ERR_TRUNCATED: return "The JPEG data ends before the picture's first scan.";
    case JD_ERR_CORRUPT: return "The JPEG data is damaged beyond decoding.";
    case JD_ERR_TOO_LARGE: return "The picture's dimensions are beyond what the library decodes.";
    case JD_ERR_BAD_DIB: return "The DIB fields do not describe a buffer for this picture.";
    case JD_ERR_BAD_CONVERSION: return "There is no conversion from the file's colour model to DIBColor.";
    case JD_ERR_PRECISION: return "The JPEG data is not 8-bit (12-bit or 16-bit samples).";
    case JD_ERR_NO_MEMORY: return "The decoder's working memory could not be allocated.";
    case JD_ERR_NOT_SUPPORTED: return "This operation is not offered by the library.";
    case JD_ERR_INTERNAL: return "The JPEG engine failed unexpectedly.";
    case JD_ERR_UNSUPPORTED: return "The JPEG file uses a feature the decoder does not support.";
    case JD_ERR_TOO_MANY_SCANS: return "The JPEG file has more scans than the library decodes.";
    case JD_ERR_TOO_MUCH_WORK: return "The JPEG file asks for more decoding work than its size accounts for.";
    case JD_ERR_BUSY: return "The properties record is in use by another call.";
    default: return "Unknown status code.";
  }
}

}  // extern "C"
