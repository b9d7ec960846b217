// libFuzzer target: the library's read path as the program drives it, on arbitrary bytes.
// jdInit, READPARAMS, READWHOLEIMAGE into a buffer sized from the parameters, the in-place
// RGBA -> BGRA conversion, jdFree. The last input byte picks the output layout so that every
// conversion path is reached; the program's own is RGBA, top row first, and that one is compared
// with libjpeg-turbo's own decode. Every decode is made twice, on one thread and in forced
// bands, and the two must agree in status, warnings and (for decoded pictures) every byte. The
// calling thread takes bands too, beside 1 to 3 pool threads (the input's third byte from the end
// picks how many); with JDEC_FUZZ_CALLER_ALONE set no pool thread can start, so the caller takes
// every band in turn, each carrying on from the last. Found row starts come from the one-thread
// finder or from the parallel walk in 2 to 5 stretches (the fourth byte from the end picks).
//
// When the process ends it prints how many inputs it ran and how many of them were decoded in
// bands. With JDEC_FUZZ_MIN_BANDED set to a fraction, a run fails (exit status 1) when a smaller
// share of its inputs that decoded without damage took the banded path to the end: a run that never
// reaches the bands proves nothing about them. (Damage sends a read back to one thread, and most
// mutated inputs are damaged, so the share is of the undamaged ones.)
// JDEC_FUZZ_MIN_FOUND does the same for the share of them whose bands started at the row starts
// found in their data.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "jdec.h"
#include "api/jdec_testing.h"
#include "pixels.h"
#include "reference.h"

namespace {

// Pictures up to this size are decoded in a layout the last input byte picks, again in small
// bands, and RGBA ones compared with the reference; larger ones, up to the library's own limit,
// are decoded once, as grey (a byte a pixel), so that a worker stays within its memory and time
// limits while it looks for what the work budget lets through (small bands over a tall picture
// would cost the square of its rows).
constexpr uint64_t kMaxComparedPixels = uint64_t{1} << 20;
constexpr int32_t kMaxBands = 16;

struct Layout {
  int32_t color, channels, pad, sign;
};

const Layout kLayouts[] = {
    {JD_RGBA, 4, 0, 1}, {JD_RGBA, 4, 0, 1}, {JD_RGBA, 4, 0, 1}, {JD_RGBA, 4, 0, 1},
    {JD_BGRA, 4, 0, -1}, {JD_RGB, 3, 1, 1},  {JD_BGR, 3, 3, -1}, {JD_GRAYSCALE, 1, 2, 1},
    {JD_CMYK, 4, 0, 1},  {JD_YCBCR, 3, 0, 1},
};
const Layout kLargeLayout = {JD_GRAYSCALE, 1, 0, 1};

struct Counts {
  unsigned long long inputs, compared, clean, banded, restart_streams, found_streams;
};
Counts counts;

// Exits with status 1 when fewer than the fraction in `variable` of the inputs decoded without
// damage were `part`.
void require_share(const char* variable, unsigned long long part, const char* what) {
  const char* least = std::getenv(variable);
  if (least == nullptr) return;
  const double share = counts.clean > 0 ? static_cast<double>(part) / static_cast<double>(counts.clean) : 0.0;
  if (share < std::atof(least)) {
    std::fprintf(stderr, "fuzz_read: only %.3f of the inputs decoded without damage %s, fewer than %s\n", share,
                 what, least);
    std::fflush(stderr);
    _exit(1);
  }
}

void report_counts() {
  if (counts.inputs == 0) return;
  std::fprintf(stderr,
               "fuzz_read: %llu inputs, %llu decoded twice, %llu without damage, %llu in bands "
               "(%llu from restart streams, %llu at found row starts), %d pool threads\n",
               counts.inputs, counts.compared, counts.clean, counts.banded, counts.restart_streams,
               counts.found_streams, jdec_testing_pool_threads());
  if (std::getenv("JDEC_FUZZ_CALLER_ALONE") != nullptr && jdec_testing_pool_threads() > 0) {
    std::fprintf(stderr, "fuzz_read: a pool thread ran, though the caller was to be alone\n");
    std::fflush(stderr);
    _exit(1);
  }
  require_share("JDEC_FUZZ_MIN_BANDED", counts.banded, "were decoded in bands");
  require_share("JDEC_FUZZ_MIN_FOUND", counts.found_streams, "had bands at found row starts");
}

// The program's own layout is checked against libjpeg-turbo's decode of the same bytes: what
// the engine decodes, the library decodes to the same pixels, and the library never reports a
// picture the engine could not produce. The library's own caps are the exceptions.
void check_against_reference(const uint8_t* data, size_t size, int32_t status, const std::vector<uint8_t>& dib,
                             int32_t file_color) {
  if (status == JD_ERR_TOO_MANY_SCANS || status == JD_ERR_TOO_MUCH_WORK || status == JD_ERR_NO_MEMORY ||
      status == JD_ERR_TOO_LARGE)
    return;
  if (file_color == JD_CMYK || file_color == JD_YCCK) return;
  const Reference ref = reference_decode(std::vector<uint8_t>(data, data + size), JCS_EXT_RGBA);
  if (ref.ok != (status >= 0)) {
    std::fprintf(stderr, "status %d but the reference %s\n", status, ref.ok ? "decoded" : "failed");
    __builtin_trap();
  }
  if (ref.ok && ref.pixels != dib) {
    std::fprintf(stderr, "status %d: pixels differ from the reference\n", status);
    __builtin_trap();
  }
  if (ref.ok && (status > 0) != (ref.warnings > 0 || ref.late_error)) {
    std::fprintf(stderr, "status %d with %d reference warnings\n", status, ref.warnings);
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atexit(report_counts);
  if (std::getenv("JDEC_FUZZ_CALLER_ALONE") != nullptr) jdec_testing_fail_threads(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  counts.inputs++;
  JD_PROPERTIES props;
  jdInit(&props);
  props.JPGBytes = data;
  props.JPGSizeBytes = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
  const int32_t params = jdRead(&props, JD_BUFF_READPARAMS);
  const uint64_t pixels = static_cast<uint64_t>(props.JPGWidth > 0 ? props.JPGWidth : 0) *
                          static_cast<uint64_t>(props.JPGHeight > 0 ? props.JPGHeight : 0);
  if (params == JD_OK && pixels > 0) {
    const Layout& l = pixels > kMaxComparedPixels
                          ? kLargeLayout
                          : kLayouts[size > 0 ? data[size - 1] % (sizeof kLayouts / sizeof kLayouts[0]) : 0];
    const size_t stride = static_cast<size_t>(props.JPGWidth) * static_cast<size_t>(l.channels) +
                          static_cast<size_t>(l.pad);
    // Exactly the region the fields describe: ASan reports any write beyond it.
    std::vector<uint8_t> dib(stride * static_cast<size_t>(props.JPGHeight));
    const int32_t file_color = props.JPGColor;
    props.JPGColor = JD_YCBCR;
    props.DIBBytes = dib.data();
    props.DIBWidth = props.JPGWidth;
    props.DIBHeight = l.sign * props.JPGHeight;
    props.DIBChannels = l.channels;
    props.DIBColor = l.color;
    props.DIBPadBytes = l.pad;
    const bool compared = pixels <= kMaxComparedPixels;
    if (!compared) {
      if (jdErrorStr(jdRead(&props, JD_BUFF_READWHOLEIMAGE)) == nullptr) __builtin_trap();
      jdFree(&props);
      return 0;
    }
    jdec_testing_set_bands(1, 0);
    const int32_t status = jdRead(&props, JD_BUFF_READWHOLEIMAGE);
    const int32_t warnings = props.Warnings;
    // The same read in bands of a few rows, from the byte after the input's last, so that some
    // inputs get many small bands and some a few large ones. At most kMaxBands of them: each band
    // entropy-decodes the rows above it again, so their cost grows with the square of their count.
    std::vector<uint8_t> banded(dib.size());
    props.DIBBytes = banded.data();
    const int32_t fewest_rows = (props.JPGHeight + kMaxBands - 1) / kMaxBands;
    const int32_t band_rows = size > 1 ? 1 + data[size - 2] % 32 : 8;
    const int threads = size > 2 ? 2 + data[size - 3] % 3 : 3;
    jdec_testing_set_bands(threads, band_rows > fewest_rows ? band_rows : fewest_rows);
    const int stretches = size > 3 && data[size - 4] % 2 != 0 ? 2 + data[size - 4] / 2 % 4 : 0;
    jdec_testing_set_finder_stretches(stretches);
    const int32_t banded_status = jdRead(&props, JD_BUFF_READWHOLEIMAGE);
    bool restart_streams = false;
    counts.compared++;
    if (status == JD_OK) counts.clean++;
    if (jdec_testing_last_bands(&restart_streams) > 0) {
      counts.banded++;
      if (restart_streams) counts.restart_streams++;
      if (jdec_testing_last_found_streams(nullptr)) counts.found_streams++;
    }
    jdec_testing_set_bands(0, 0);
    jdec_testing_set_finder_stretches(-1);
    if (banded_status != status || props.Warnings != warnings || (status >= 0 && banded != dib)) {
      std::fprintf(stderr, "bands: status %d (one thread %d), warnings %d (%d), pixels %s\n", banded_status, status,
                   props.Warnings, warnings, banded == dib ? "equal" : "differ");
      __builtin_trap();
    }
    if (l.color == JD_RGBA && l.sign > 0) check_against_reference(data, size, status, dib, file_color);
    if (l.color == JD_RGBA) rgba_to_bgra_opaque(dib.data(), static_cast<size_t>(pixels));
    if (jdErrorStr(status) == nullptr) __builtin_trap();
  }
  jdFree(&props);
  jdFree(&props);
  return 0;
}
