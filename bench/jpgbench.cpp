// jpgbench: the program's decode from memory, timed against libjpeg-turbo's own decode of the
// same file (TurboJPEG straight to BGRA into an already-touched buffer) measured in the same run.
//
//   jpgbench            the full run: about 10 minutes (two passes, a few thousand processes)
//   jpgbench --quick    a smoke run: a few samples of everything, figures not meaningful
//   jpgbench --children N   fresh processes per picture for the first-call figure (default 100)
//   jpgbench --runs N       the whole table N times, then each ratio's median and range
//   jpgbench --write-pictures DIR   only writes the two pictures into DIR, for timing by hand
//   jpgbench --breakdown    also times the steps of a first call (with other ways of getting
//                           the image's memory, each in fresh processes) and of a later one
//   jpgbench --finder       only the band-start finder's rows
//   jpgbench --found        only the later calls at found row starts on 4 and 8 cores
//   jpgbench --idle-only    leaves out the second pass, with half the cores kept busy
//   jpgbench --after-idle N runs of the real program after the machine has been idle (default
//                           8; 0 leaves them out; --quick leaves them out unless given)
//
// First the cost model's constants (jpgbench_model). Every figure of the library's decode is
// measured twice, as it is and with JDEC_THREADS=1, and the two compared. Then the first and
// later calls and the real program again, on the full mask, while spinning processes keep half
// the cores busy.
//
// In the first pass the real program also runs after the machine has been left idle 3 s before
// each process, with JDEC_THREADS=1 and libjpeg-turbo's whole job (the peer) beside it.
//
// Last, how long the decode takes to refuse files built to cost far more work than their size.
//
// The first call of a process can only be seen in a fresh process: jpgbench_first, beside this
// executable, times one in each of many processes. jpgbench runs itself again for the other
// figures, one process per picture, since img keeps the size of the first picture it decoded.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "dynlib.h"
#include "jpgbench.h"
#include "mkjpeg.h"

using namespace bench;

namespace {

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

// The core counts of the per-core figures; kAllCores is the full mask, as the program has it.
const int kCoreCounts[] = {1, 2, 4, kAllCores};
// Fresh runs of the real program (in a private X server) per picture and thread setting.
constexpr int kProgramRuns = 15;
// The same after the machine has been idle kIdleSeconds before each (jpgbench.h), by default.
constexpr int kAfterIdleRuns = 8;

bool is_program_picture(const Picture& p) {
  return p.kind.empty() || (p.kind == "restart per MCU row" && p.width > 640);
}

// One pass's samples for each picture: the warm figures from one child per core count, each
// beside its twin with JDEC_THREADS=1, then the fresh processes, the reference timed between
// them; then the real program. A busy pass measures only the full mask, and leaves out the
// figures that only compare decoders.
std::vector<Samples> measure(const std::vector<Picture>& pictures, bool quick, int children,
                             bool breakdown, bool busy, int idle_runs) {
  std::vector<Samples> samples(pictures.size());
  const int cores = available_cores();
  auto measured_on = [&](int n) { return n == kAllCores || (!busy && n <= cores); };
  for (size_t i = 0; i < pictures.size(); i++) {
    const Picture& p = pictures[i];
    const bool main_picture = p.kind.empty(), program_picture = is_program_picture(p);
    if (busy && !program_picture) continue;
    // Enough rounds for about a second of decoding per figure.
    int rounds = quick ? 3 : std::max(30, int(300.0 * 640 * 480 / (double(p.width) * p.height)));
    printf("%dx%d%s%s: %zu bytes; %d fresh processes, %d warm rounds\n", p.width, p.height,
           main_picture ? "" : ", ", p.kind.c_str(), p.jpeg.size(), main_picture ? children : 0, rounds);
    fflush(stdout);
    rank_cores();
    const std::string path = p.path, rounds_arg = std::to_string(rounds);
    if (main_picture) {
      for (int n : kCoreCounts) {
        if (!measured_on(n)) continue;
        std::string options = breakdown && n == most_cores() ? "steps" : "-";
        if (n == kAllCores) options = "fresh";
        run_child("jpgbench", {"--warm", path, rounds_arg, options}, samples[i], n);
        if (n != 1) run_child("jpgbench", {"--warm", path, rounds_arg, options}, samples[i], n, true);
      }
    } else if (!busy) {
      const int n = p.kind == "arithmetic" ? kAllCores : most_cores();
      run_child("jpgbench", {"--warm", path, rounds_arg, "-"}, samples[i], n);
      run_child("jpgbench", {"--warm", path, rounds_arg, "-"}, samples[i], n, true);
    }
    if (!program_picture) continue;
    // The reference, warm in this process, is timed between the children, so that a slow patch
    // of the machine hits all alike; the second of two decodes counts.
    Reference ref;
    reference_open(ref, p.jpeg);
    auto time_reference = [&](const char* name = "ref_fresh") {
      reference_decode(ref, p.jpeg);
      int64_t t0 = now_ns();
      reference_decode(ref, p.jpeg);
      samples[i][name].push_back(double(now_ns() - t0));
    };
    for (int c = 0; main_picture && c < children; c++) {
      if (c % 20 == 0) rank_cores();
      for (int n : kCoreCounts) {
        if (!measured_on(n)) continue;
        run_child("jpgbench_first", {path}, samples[i], n);
        if (n != 1) run_child("jpgbench_first", {path}, samples[i], n, true);
      }
      // Into fresh 4 KiB pages (the steps' child; its total is the call).
      Samples steps;
      const std::vector<std::string> fresh4k = {"--breakdown", path, "5", std::to_string(p.width),
                                                std::to_string(p.height)};
      run_child("jpgbench_first", fresh4k, steps, kAllCores);
      run_child("jpgbench_first", fresh4k, steps, kAllCores, true);
      for (const char* v : {"@all", "@all/1"}) {
        std::vector<double>& into = samples[i][std::string("first_fresh4k") + v];
        into.insert(into.end(), steps[std::string("total") + v].begin(), steps[std::string("total") + v].end());
      }
      if (!busy) {
        run_child("jpgbench", {"--first-reference", path}, samples[i]);
        run_child("jpgbench", {"--peer", path}, samples[i]);
      }
      time_reference();
    }
    std::error_code no_program;
    if (std::filesystem::exists(bench_dir + "/" + program_file("jpgbench_program"), no_program)) {
      for (int r = 0; r < (quick ? 2 : kProgramRuns); r++) {
        // Each thread setting goes first every other run.
        run_child("jpgbench_program", {path}, samples[i], 0, r % 2 == 1);
        run_child("jpgbench_program", {path}, samples[i], 0, r % 2 == 0);
        time_reference();
      }
      // After idle: every fresh process, the program with each thread setting and then the
      // peer, starts after the machine has been left alone for kIdleSeconds.
      for (int r = 0; main_picture && !busy && r < idle_runs; r++) {
        Samples run;
        const std::vector<std::string> args = {path, std::to_string(kIdleSeconds)};
        run_child("jpgbench_program", args, run, 0, r % 2 == 1);
        run_child("jpgbench_program", args, run, 0, r % 2 == 0);
        std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
        run_child("jpgbench", {"--peer", path}, run);
        for (const char* name : {"program", "program/1", "peer"}) {
          std::vector<double>& into = samples[i][std::string("idle_") + name];
          into.insert(into.end(), run[name].begin(), run[name].end());
        }
        time_reference("ref_idle");
      }
    }
    tjDestroy(ref.handle);
  }
  return samples;
}

// Processes that keep half of this process's cores busy while they run, bounded in time, and
// ended by their ids however the run ends.
std::vector<long> spinners;

void end_spinners() {
  for (long id : spinners) end_program(id);
  spinners.clear();
}

void start_spinners(unsigned seconds) {
  const int count = available_cores() / 2;
  for (int k = 0; k < count; k++)
    spinners.push_back(start_program(bench_dir + "/" + program_file("jpgbench"), {"--spin", std::to_string(seconds)}));
  printf("\nHalf the cores busy: %d spinning processes (at most %u s each), every figure on the full mask\n",
         count, seconds);
}

// The benchmark's pictures, written into `dir`: the two main ones (photo-like, 4:2:0, quality
// 85), and the variants whose later calls are timed on 4 cores.
std::vector<Picture> make_pictures(const std::string& dir) {
  struct Variant {
    int width, height;
    const char* kind;
    const char* file;
  };
  const Variant variants[] = {
      {640, 480, "", "640x480"},
      {1920, 1080, "", "1920x1080"},
      {640, 480, "restart per MCU row", "640x480-restart"},
      {1920, 1080, "restart per MCU row", "1920x1080-restart"},
      {640, 480, "4:4:4 q95", "640x480-444"},
      {640, 480, "4:2:2", "640x480-422"},
      {640, 480, "grey", "640x480-grey"},
      {640, 480, "progressive", "640x480-progressive"},
      {1920, 1080, "arithmetic", "1920x1080-arithmetic"},
  };
  std::vector<Picture> pictures;
  for (const Variant& v : variants) {
    Picture p{v.width, v.height, dir + "/" + v.file + ".jpg", {}, v.kind};
    const std::string kind = v.kind;
    mkjpeg::EncodeOptions options;
    options.quality = kind == "4:4:4 q95" ? 95 : 85;
    options.sampling = kind == "4:4:4 q95"   ? mkjpeg::sampling_444()
                       : kind == "4:2:2"     ? mkjpeg::sampling_422()
                       : kind == "grey"      ? std::vector<mkjpeg::Factors>{}
                                             : mkjpeg::sampling_420();
    mkjpeg::Picture content = mkjpeg::photo(p.width, p.height);
    if (kind == "grey") {
      options.color = mkjpeg::FileColor::Gray;
      content = mkjpeg::to_gray(content);
    }
    if (kind == "restart per MCU row") options.restart_interval = (p.width + 15) / 16;
    options.progressive = kind == "progressive";
    options.arithmetic = kind == "arithmetic";
    p.jpeg = mkjpeg::encode_jpeg(content, options);
    write_file(p.path, p.jpeg);
    pictures.push_back(p);
  }
  return pictures;
}

int run(bool quick, int children, int runs, bool breakdown, bool busy_pass, int idle_runs) {
  temp_dir = make_temp_dir();
  atexit(remove_temp_files);
  atexit(end_spinners);
  std::vector<Picture> pictures = make_pictures(temp_dir.string());

  std::error_code no_model;
  if (std::filesystem::exists(bench_dir + "/" + program_file("jpgbench_model"), no_model)) {
    printf("%s\n", run_program(bench_dir + "/" + program_file("jpgbench_model"),
                                quick ? std::vector<std::string>{"--quick"} : std::vector<std::string>{})
                        .c_str());
  }
  if (available_cores() < 4)
    printf("Only %d cores here: the figures for more are not measured, and the variants' later\n"
           "calls are measured on %d.\n", available_cores(), most_cores());
  bool sound = true;
  std::vector<std::string> labels;          // one a row of the table
  std::vector<std::vector<double>> ratios;  // each row's ratio in each run
  auto keep_ratio = [&](size_t k, const std::string& label, double ratio) {
    if (labels.size() <= k) {
      labels.resize(k + 1);
      ratios.resize(k + 1);
    }
    labels[k] = label;
    ratios[k].push_back(ratio);
  };
  for (int run = 1; run <= runs; run++) {
    if (runs > 1) printf("\nRun %d of %d\n", run, runs);
    size_t k = 0;
    for (bool busy : {false, true}) {
      if (busy && !busy_pass) continue;
      const unsigned bound = quick ? 120 : 1800;
      const int64_t started = now_ns();
      if (busy) start_spinners(bound);
      std::vector<Samples> samples = measure(pictures, quick, children, breakdown, busy, idle_runs);
      if (busy) {
        end_spinners();
        if (now_ns() - started > int64_t(bound) * 1000000000)
          printf("warning: the pass outlasted its spinning processes: its last figures had idle cores\n");
      }
      std::vector<Row> rows = table_rows(pictures, samples, busy);
      printf("\n");
      print_table(rows);
      if (quick) printf("(--quick: too few samples for the figures to mean anything)\n");
      sound = print_notes(pictures, samples) && sound;
      if (!busy) print_after_idle_notes(pictures, samples);
      const std::string pass = busy ? ", half busy" : "";
      for (const Row& r : rows) {
        if (r.ours->empty() || r.reference->empty()) sound = false;
        const std::string label = r.picture + " " + r.figure + " (" + r.cores + pass + ")";
        keep_ratio(k++, label, quantile(*r.ours, 0.5) / quantile(*r.reference, 0.5));
        double lo, hi;
        if (r.one) keep_ratio(k++, label + " vs 1 thread", paired_ratio(*r.ours, *r.one, &lo, &hi));
      }
      if (breakdown && !busy) print_breakdown(pictures, samples, children);
    }
  }
  if (runs > 1) {
    printf("\nRatios over %d runs: median (lowest-highest)\n", runs);
    for (size_t k = 0; k < labels.size(); k++) {
      auto range = std::minmax_element(ratios[k].begin(), ratios[k].end());
      printf("%-74s %6.3fx (%.3f-%.3f)\n", labels[k].c_str(), quantile(ratios[k], 0.5),
             *range.first, *range.second);
    }
  }
  print_finder_rows(quick);
  print_found_stream_rows(temp_dir.string(), quick);
  print_refusals(quick);
  return sound ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--first-reference") == 0) {
    set_time_limit(child_time_limit);
    return child_first_reference(argv[2]);
  }
  if (argc == 3 && strcmp(argv[1], "--peer") == 0) {
    set_time_limit(child_time_limit);
    return child_peer(argv[2]);
  }
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "--warm") == 0) {
    set_time_limit(child_time_limit);
    const std::string options = argc == 5 ? argv[4] : "";
    return child_warm(argv[2], atoi(argv[3]), options.find("steps") != std::string::npos,
                      options.find("fresh") != std::string::npos);
  }
  if (argc == 3 && strcmp(argv[1], "--spin") == 0 && atoi(argv[2]) > 0) return child_spin(unsigned(atoi(argv[2])));

  if (argc == 2 && strcmp(argv[1], "--finder") == 0) {
    try {
      print_finder_rows(false);
      return 0;
    } catch (const std::exception& e) {
      fail(std::string("cannot make the pictures: ") + e.what());
    }
  }

  if (argc == 2 && strcmp(argv[1], "--found") == 0) {
    bench_dir = executable_dir();
    temp_dir = make_temp_dir();
    atexit(remove_temp_files);
    try {
      print_found_stream_rows(temp_dir.string(), false);
      return 0;
    } catch (const std::exception& e) {
      fail(std::string("cannot make the pictures: ") + e.what());
    }
  }

  if (argc == 3 && strcmp(argv[1], "--write-pictures") == 0) {
    try {
      for (const Picture& p : make_pictures(argv[2])) printf("%s\n", p.path.c_str());
      return 0;
    } catch (const std::exception& e) {
      fail(std::string("cannot make the pictures: ") + e.what());
    }
  }

  bool quick = false, breakdown = false, busy_pass = true;
  int children = 100, runs = 1, idle_runs = -1;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (strcmp(argv[i], "--breakdown") == 0) {
      breakdown = true;
    } else if (strcmp(argv[i], "--idle-only") == 0) {
      busy_pass = false;
    } else if (strcmp(argv[i], "--children") == 0 && i + 1 < argc && atoi(argv[i + 1]) > 0) {
      children = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--after-idle") == 0 && i + 1 < argc && atoi(argv[i + 1]) >= 0) {
      idle_runs = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc && atoi(argv[i + 1]) > 0) {
      runs = atoi(argv[++i]);
    } else {
      fprintf(stderr, "usage: jpgbench [--quick] [--children N] [--runs N] [--breakdown] [--idle-only] [--after-idle N]\n"
                      "       | --finder | --found\n");
      return 2;
    }
  }
  if (quick) children = std::min(children, 3);
  // Each after-idle run waits kIdleSeconds three times: too long for a smoke run.
  if (idle_runs < 0) idle_runs = quick ? 0 : kAfterIdleRuns;
  bench_dir = executable_dir();
  // The default rows are the library's own choice: a cap set by whoever runs the benchmark
  // would make them one-thread rows too.
  set_environment("JDEC_THREADS", nullptr);
  // Without the library loadjd waits for a key, which no one presses here.
  if (!dynlib_open(dynlib_decoder_name))
    fail(std::string("cannot load the decoder library: ") + dynlib_error());
  try {
    return run(quick, children, runs, breakdown, busy_pass, idle_runs);
  } catch (const std::exception& e) {  // mkjpeg reports its failures so
    fail(std::string("cannot make the pictures: ") + e.what());
  }
}

