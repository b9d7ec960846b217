// jpgbench: the program's decode from memory, timed against libjpeg-turbo's own decode of the
// same file (TurboJPEG straight to BGRA into an already-touched buffer) measured in the same run.
//
//   jpgbench            the full run: about 20 s
//   jpgbench --quick    a smoke run: a few samples of everything, figures not meaningful
//   jpgbench --children N   fresh processes per picture for the first-call figure (default 100)
//   jpgbench --runs N       the whole table N times, then each ratio's median and range
//   jpgbench --write-pictures DIR   only writes the two pictures into DIR, for timing by hand
//   jpgbench --breakdown    also times the steps of a first call (with other ways of getting
//                           the image's memory, each in fresh processes) and of a later one
//
// The first call of a process can only be seen in a fresh process: jpgbench_first, beside this
// executable, times one in each of many processes. jpgbench runs itself again for the other
// figures, one process per picture, since img keeps the size of the first picture it decoded.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "dynlib.h"
#include "jpgbench.h"
#include "mkjpeg.h"

using namespace bench;

namespace {

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(data.data(), 1, data.size(), f) != data.size() || fclose(f) != 0)
    fail("cannot write " + path + ": " + strerror(errno));
}

// The pictures' folder, removed at exit however the run ends.
std::filesystem::path temp_dir;

void remove_temp_files() {
  std::error_code ignored;
  std::filesystem::remove_all(temp_dir, ignored);
}

// A fresh folder for the pictures, jpgbench.N in the system's temporary folder.
std::filesystem::path make_temp_dir() {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) fail("no temporary folder: " + error.message());
  for (unsigned n = unsigned(now_ns() % 1000000);; n++) {
    std::filesystem::path dir = base / ("jpgbench." + std::to_string(n));
    if (std::filesystem::create_directory(dir, error)) return dir;
    if (error) fail("cannot make " + dir.string() + ": " + error.message());
  }
}

// One run's samples for each picture: the warm figures from one child, then the fresh
// processes, the reference timed between them.
std::vector<Samples> measure(const std::vector<Picture>& pictures, bool quick, int children,
                             bool breakdown) {
  std::vector<Samples> samples(pictures.size());
  for (size_t i = 0; i < pictures.size(); i++) {
    const Picture& p = pictures[i];
    // Enough rounds for about a second of decoding per figure.
    int rounds = quick ? 3 : std::max(30, int(300.0 * 640 * 480 / (double(p.width) * p.height)));
    printf("%dx%d: %zu bytes, 4:2:0, quality 85; %d fresh processes, %d warm rounds\n", p.width,
           p.height, p.jpeg.size(), children, rounds);
    fflush(stdout);
    run_child("jpgbench", {"--warm", p.path, std::to_string(rounds), breakdown ? "steps" : "-"},
              samples[i]);
    // The reference, warm in this process, is timed between the children, so that a slow patch
    // of the machine hits all alike; the second of two decodes counts.
    Reference ref;
    reference_open(ref, p.jpeg);
    for (int c = 0; c < children; c++) {
      run_child("jpgbench_first", {p.path}, samples[i]);
      run_child("jpgbench", {"--first-reference", p.path}, samples[i]);
      reference_decode(ref, p.jpeg);
      int64_t t0 = now_ns();
      reference_decode(ref, p.jpeg);
      samples[i]["ref_fresh"].push_back(double(now_ns() - t0));
    }
    tjDestroy(ref.handle);
  }
  return samples;
}

// The benchmark's pictures, written into `dir` as WIDTHxHEIGHT.jpg.
std::vector<Picture> make_pictures(const std::string& dir) {
  std::vector<Picture> pictures = {{640, 480, "", {}}, {1920, 1080, "", {}}};
  for (Picture& p : pictures) {
    mkjpeg::EncodeOptions options;
    options.quality = 85;
    options.sampling = mkjpeg::sampling_420();
    p.jpeg = mkjpeg::encode_jpeg(mkjpeg::photo(p.width, p.height), options);
    p.path = dir + "/" + std::to_string(p.width) + "x" + std::to_string(p.height) + ".jpg";
    write_file(p.path, p.jpeg);
  }
  return pictures;
}

int run(bool quick, int children, int runs, bool breakdown) {
  temp_dir = make_temp_dir();
  atexit(remove_temp_files);
  std::vector<Picture> pictures = make_pictures(temp_dir.string());

  bool sound = true;
  std::vector<std::string> labels;          // one a row of the table
  std::vector<std::vector<double>> ratios;  // each row's ratio in each run
  for (int run = 1; run <= runs; run++) {
    if (runs > 1) printf("\nRun %d of %d\n", run, runs);
    std::vector<Samples> samples = measure(pictures, quick, children, breakdown);
    std::vector<Row> rows = table_rows(pictures, samples);
    printf("\n");
    print_table(rows);
    if (quick) printf("(--quick: too few samples for the figures to mean anything)\n");
    sound = print_notes(pictures, samples) && sound;
    for (size_t k = 0; k < rows.size(); k++) {
      if (rows[k].ours->empty() || rows[k].reference->empty()) sound = false;
      if (labels.size() <= k) {
        labels.push_back(rows[k].picture + " " + rows[k].figure);
        ratios.emplace_back();
      }
      ratios[k].push_back(quantile(*rows[k].ours, 0.5) / quantile(*rows[k].reference, 0.5));
    }
    if (breakdown) print_breakdown(pictures, samples, children);
  }
  if (runs > 1) {
    printf("\nRatios over %d runs: median (lowest-highest)\n", runs);
    for (size_t k = 0; k < labels.size(); k++) {
      auto range = std::minmax_element(ratios[k].begin(), ratios[k].end());
      printf("%-47s %6.3fx (%.3f-%.3f)\n", labels[k].c_str(), quantile(ratios[k], 0.5),
             *range.first, *range.second);
    }
  }
  return sound ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--first-reference") == 0) {
    set_time_limit(child_time_limit);
    return child_first_reference(argv[2]);
  }
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "--warm") == 0) {
    set_time_limit(child_time_limit);
    return child_warm(argv[2], atoi(argv[3]), argc == 5 && strcmp(argv[4], "steps") == 0);
  }

  if (argc == 3 && strcmp(argv[1], "--write-pictures") == 0) {
    try {
      for (const Picture& p : make_pictures(argv[2])) printf("%s\n", p.path.c_str());
      return 0;
    } catch (const std::exception& e) {
      fail(std::string("cannot make the pictures: ") + e.what());
    }
  }

  bool quick = false, breakdown = false;
  int children = 100, runs = 1;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (strcmp(argv[i], "--breakdown") == 0) {
      breakdown = true;
    } else if (strcmp(argv[i], "--children") == 0 && i + 1 < argc && atoi(argv[i + 1]) > 0) {
      children = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc && atoi(argv[i + 1]) > 0) {
      runs = atoi(argv[++i]);
    } else {
      fprintf(stderr, "usage: jpgbench [--quick] [--children N] [--runs N] [--breakdown]\n");
      return 2;
    }
  }
  if (quick) children = std::min(children, 3);
  bench_dir = executable_dir();
  // Without the library loadjd waits for a key, which no one presses here.
  if (!dynlib_open(dynlib_decoder_name))
    fail(std::string("cannot load the decoder library: ") + dynlib_error());
  try {
    return run(quick, children, runs, breakdown);
  } catch (const std::exception& e) {  // mkjpeg reports its failures so
    fail(std::string("cannot make the pictures: ") + e.what());
  }
}

