// The band-start finder alone: its walk over the entropy-coded data of photo-like 4:2:0 q85
// pictures without restart markers, on one thread and split into stretches, against
// libjpeg-turbo's one-thread decode of the same file timed between its calls.
#include <stdio.h>

#include <string>
#include <vector>

#include "bench_util.h"
#include "read/finder.h"
#include "jpgbench.h"
#include "mkjpeg.h"
#include "threads/pool.h"

namespace bench {
namespace {

struct Header {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
};

}  // namespace

void print_finder_rows(bool quick) {
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{1920, 1080}, {3000, 2000}};
  const int cores = available_cores();
  std::vector<Row> rows;
  std::vector<std::vector<double>> times;  // kept for the rows' pointers
  times.reserve(16);
  std::vector<std::string> notes;
  for (const Size& size : sizes) {
    mkjpeg::EncodeOptions options;
    const std::vector<unsigned char> jpeg = mkjpeg::encode_jpeg(mkjpeg::photo(size.width, size.height), options);
    Header h;
    h.cinfo.err = jpeg_std_error(&h.err);  // mkjpeg's own file: libjpeg's default exit never runs
    jpeg_create_decompress(&h.cinfo);
    jpeg_mem_src(&h.cinfo, jpeg.data(), (unsigned long)jpeg.size());
    jpeg_read_header(&h.cinfo, TRUE);

    Reference ref;
    reference_open(ref, jpeg);
    const int splits[] = {1, 4, 8};
    times.emplace_back();
    std::vector<double>& reference = times.back();
    std::vector<double>* ours[3] = {};
    for (int k = 0; k < 3; k++) {
      times.emplace_back();
      ours[k] = &times.back();
    }
    FinderStats stats;
    std::vector<RowStart> starts;
    const int rounds = quick ? 3 : std::max(30, int(100.0 * 1920 * 1080 / (double(size.width) * size.height)));
    for (int round = 0; round < rounds; round++) {
      reference_decode(ref, jpeg);
      int64_t t0 = now_ns();
      reference_decode(ref, jpeg);
      reference.push_back(double(now_ns() - t0));
      for (int k = 0; k < 3; k++) {
        if (splits[k] > cores) continue;
        t0 = now_ns();
        ScanLayout layout;
        bool ok = scan_layout(jpeg.data(), jpeg.size(), &h.cinfo, &layout);
        if (ok) starts.resize(static_cast<size_t>(layout.mcu_rows) + 1);
        ok = ok && (splits[k] == 1 ? find_row_starts(jpeg.data(), jpeg.size(), layout, starts.data())
                                   : find_row_starts_parallel(jpeg.data(), jpeg.size(), layout, splits[k],
                                                              pool_run, splits[k] - 1, starts.data(), nullptr, &stats));
        ours[k]->push_back(double(now_ns() - t0));
        if (!ok) fail("the finder refused mkjpeg's photo");
      }
    }
    if (stats.stretches > 0) {
      notes.push_back(std::to_string(size.width) + "x" + std::to_string(size.height) + ": " +
                      std::to_string(stats.stretches) + " stretches, " + std::to_string(stats.joined) + " joined, " +
                      std::to_string(stats.rescanned) + " walked again");
    }
    tjDestroy(ref.handle);
    jpeg_destroy_decompress(&h.cinfo);
    const std::string picture = std::to_string(size.width) + "x" + std::to_string(size.height);
    rows.push_back({picture, "band-start finder alone", "1", ours[0], &reference, 0.30});
    for (int k = 1; k < 3; k++)
      if (splits[k] <= cores)
        rows.push_back({picture, "band-start finder, " + std::to_string(splits[k]) + " stretches (kept pool)",
                        std::to_string(splits[k]), ours[k], &reference, 0});
  }
  printf("\nThe band-start finder (header read beforehand; tables built and the data walked), against\n"
         "the one-thread decode of the same picture timed between its calls:\n");
  print_table(rows);
  for (const std::string& note : notes) printf("%s\n", note.c_str());
}

}  // namespace bench
