// jpgbench_model: measures what the library's cost model (src/jdec/threads/cost.cpp) holds as constants
// and prints each figure beside the model's value. Everything runs in this one process, on
// libjpeg-turbo's own decoder (the library's engine), on threads of its own and on fresh memory.
//
//   jpgbench_model [--quick]
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "threads/cost.h"
#include "mkjpeg.h"

using namespace bench;

namespace {

int rounds = 15;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct ErrorJump {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// Decodes the picture to RGBA into `out` (touched), first skipping `skip` rows; nanoseconds.
double decode_ns(const std::vector<uint8_t>& jpeg, int skip, std::vector<uint8_t>& out) {
  jpeg_decompress_struct cinfo;
  ErrorJump err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<ErrorJump*>(c->err)->jump, 1); };
  if (setjmp(err.jump)) fail("the model's decode failed");
  const int64_t t0 = now_ns();
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), (unsigned long)jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  const size_t stride = size_t(cinfo.output_width) * 4;
  if (skip > 0) jpeg_skip_scanlines(&cinfo, JDIMENSION(skip));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.data() + size_t(cinfo.output_scanline) * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return double(now_ns() - t0);
}

struct Coding {
  const char* name;
  std::vector<mkjpeg::Factors> sampling;
  int quality;
  bool arithmetic;
  double model_ratio;  // the model's reference ratio of its decode time to Huffman 4:2:0's
  double model_skip_share;
};

// Decode time a pixel, and the share of a full decode that skipping the whole picture costs. The
// library learns its speeds as it reads; what it holds is the prior for Huffman 4:2:0 (a fast
// machine's speed, for the first read of a process) and the other codings' ratios to it.
void print_codings(int width, int height) {
  const Coding codings[] = {
      {"Huffman 4:2:0 q85", mkjpeg::sampling_420(), 85, false, 1.0, kCost.skip_share},
      {"Huffman 4:4:4 q95", mkjpeg::sampling_444(), 95, false, kCost.full_ratio, kCost.skip_share_full},
      {"arithmetic 4:2:0 q85", mkjpeg::sampling_420(), 85, true, kCost.arithmetic_ratio, 1.0},
  };
  const mkjpeg::Picture picture = mkjpeg::photo(width, height);
  std::vector<uint8_t> out(size_t(width) * height * 4, 0x55);
  printf("%-40s %10s %10s\n", "decode, one thread, touched output", "measured", "model");
  double reference_ns = 0;
  for (const Coding& c : codings) {
    mkjpeg::EncodeOptions o;
    o.sampling = c.sampling;
    o.quality = c.quality;
    o.arithmetic = c.arithmetic;
    const std::vector<uint8_t> jpeg = mkjpeg::encode_jpeg(picture, o);
    std::vector<double> full, skipped;
    decode_ns(jpeg, 0, out);
    for (int r = 0; r < rounds; r++) {
      full.push_back(decode_ns(jpeg, 0, out));
      skipped.push_back(decode_ns(jpeg, height - 16, out));
    }
    // The last 16 rows' decode is taken off the skip's time in proportion.
    const double f = median(full), s = median(skipped) - f * 16 / height;
    const double ns = f / (double(width) * height);
    if (reference_ns == 0) {
      reference_ns = ns;
      printf("%-40s %10.2f %10.2f  ns a pixel (model: the prior; learned as it reads)\n",
             (std::string(c.name) + " decode").c_str(), ns, kCost.prior_ns_per_pixel);
    } else {
      printf("%-40s %10.2f %10.2f  times Huffman 4:2:0's\n", (std::string(c.name) + " decode").c_str(),
             ns / reference_ns, c.model_ratio);
    }
    printf("%-40s %10.2f %10.2f  of a decode\n", (std::string(c.name) + " skip").c_str(), s / f,
           c.model_skip_share);
  }
}

// ---- Threads -----------------------------------------------------------------------------------

// The caller's time to start `n` new threads, and how long after the call the last one ran.
void time_start(int n, double* caller_ns, double* last_ns) {
  std::vector<std::thread> threads;
  std::vector<std::atomic<int64_t>> ran(static_cast<size_t>(n));
  const int64_t t0 = now_ns();
  for (int i = 0; i < n; i++) threads.emplace_back([&ran, i] { ran[size_t(i)] = now_ns(); });
  *caller_ns = double(now_ns() - t0);
  for (std::thread& t : threads) t.join();
  int64_t last = t0;
  for (auto& r : ran) last = std::max(last, r.load());
  *last_ns = double(last - t0);
}

// Kept threads asleep on a condition variable, as a pool's are.
struct Kept {
  std::mutex m;
  std::condition_variable cv;
  int generation = 0;
  bool quit = false;
  std::vector<int64_t> woke;
  std::vector<std::thread> threads;

  explicit Kept(int n) : woke(size_t(n)) {
    for (int i = 0; i < n; i++)
      threads.emplace_back([this, i] {
        int seen = 0;
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
          cv.wait(lock, [&] { return quit || generation != seen; });
          if (quit) return;
          seen = generation;
          woke[size_t(i)] = now_ns();
        }
      });
  }
  ~Kept() {
    {
      std::lock_guard<std::mutex> lock(m);
      quit = true;
    }
    cv.notify_all();
    for (std::thread& t : threads) t.join();
  }
  // The caller's time to wake them all, and how long after it the last one ran.
  void wake(double* caller_ns, double* last_ns) {
    const int64_t t0 = now_ns();
    {
      std::lock_guard<std::mutex> lock(m);
      std::fill(woke.begin(), woke.end(), 0);
      generation++;
    }
    cv.notify_all();
    *caller_ns = double(now_ns() - t0);
    int64_t last = 0;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(m);
        last = *std::min_element(woke.begin(), woke.end()) == 0 ? 0 : *std::max_element(woke.begin(), woke.end());
      }
      if (last != 0) break;
      std::this_thread::yield();
    }
    *last_ns = double(last - t0);
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // let them fall asleep again
  }
};

void print_threads() {
  printf("\n%-40s %10s %10s\n", "threads (us: caller's part/last running)", "measured", "model");
  // The pool's first start is the process's first threads: their stacks, arenas and
  // thread-local blocks are new too. Later new threads are shown for comparison.
  double first_caller = 0, first_last = 0;
  time_start(3, &first_caller, &first_last);
  printf("%-40s %5.0f/%4.0f %4.0f/%4.0f  (start_ns x 3 / + start_latency_ns)\n", "start 3, the process's first",
         first_caller / 1e3, first_last / 1e3, 3 * kCost.start_ns / 1e3,
         (3 * kCost.start_ns + kCost.start_latency_ns) / 1e3);
  for (int n : {1, 3, 7}) {
    std::vector<double> caller, last;
    for (int r = 0; r < rounds; r++) {
      double c, l;
      time_start(n, &c, &l);
      caller.push_back(c);
      last.push_back(l);
    }
    printf("%-40s %5.0f/%4.0f %10s\n", ("start " + std::to_string(n) + " new, later").c_str(), median(caller) / 1e3,
           median(last) / 1e3, "-");
  }
  for (int n : {1, 3, 7}) {
    Kept kept(n);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::vector<double> caller, last;
    for (int r = 0; r < rounds; r++) {
      double c, l;
      kept.wake(&c, &l);
      caller.push_back(c);
      last.push_back(l);
    }
    printf("%-40s %5.0f/%4.0f %4.0f/%4.0f  (wake_ns x %d / + wake_latency_ns)\n",
           ("wake " + std::to_string(n) + " kept").c_str(), median(caller) / 1e3, median(last) / 1e3,
           n * kCost.wake_ns / 1e3, (n * kCost.wake_ns + kCost.wake_latency_ns) / 1e3, n);
  }
}

// ---- Fresh pages -------------------------------------------------------------------------------

// Nanoseconds for `threads` threads to write their own equal slices of fresh memory, row by row
// as a band's decode does (the caller is one of them).
double time_faults(size_t bytes, bool huge, int threads) {
  uint8_t* block = static_cast<uint8_t*>(map_fresh(bytes, huge));
  if (!block) fail("no fresh memory");
  const size_t slice = bytes / size_t(threads) / 4096 * 4096;
  auto write = [&](int i) {
    const size_t end = i + 1 == threads ? bytes : slice * size_t(i + 1);
    for (size_t at = slice * size_t(i); at < end; at += 7680) memset(block + at, 1, std::min<size_t>(7680, end - at));
  };
  std::vector<std::thread> helpers;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  for (int i = 1; i < threads; i++)
    helpers.emplace_back([&, i] {
      ready++;
      while (!go) std::this_thread::yield();
      write(i);
    });
  while (ready != threads - 1) std::this_thread::yield();
  const int64_t t0 = now_ns();
  go = true;
  write(0);
  for (std::thread& t : helpers) t.join();
  const double ns = double(now_ns() - t0);
  unmap_fresh(block, bytes, huge);
  return ns;
}

void print_faults() {
  printf("\n%-40s %10s %10s\n", "fresh output pages (a 4 KiB page's worth)", "measured", "model");
  // 640x480 RGBA in one huge page's reach, and 1920x1080 RGBA.
  for (size_t bytes : {size_t(640 * 480 * 4), size_t(1920 * 1080 * 4)}) {
    for (bool huge : {false, true}) {
      for (int threads : {1, 2, 4}) {
        std::vector<double> t;
        for (int r = 0; r < rounds; r++) t.push_back(time_faults(bytes, huge, threads));
        const double per_page = median(t) / (double(bytes) / 4096);
        const double model = cost_fault_ns(double(bytes), threads, huge);
        char name[64];
        snprintf(name, sizeof name, "%.1f MiB %s, %d thread%s", double(bytes) / (1 << 20), huge ? "huge" : "4 KiB",
                 threads, threads == 1 ? "" : "s");
        printf("%-40s %10.0f %10.0f  ns (wall)\n", name, per_page, model);
      }
    }
  }
  printf("model: fault_ns (4 KiB) or fault_huge_ns (huge) a 4 KiB page's worth on one thread; on\n"
         "several, times fault_shared, or fault_huge_shared where there are more threads than huge\n"
         "pages (they wait for each other's zeroing of the pages they share).\n");
}

}  // namespace

int main(int argc, char** argv) {
  set_time_limit(child_time_limit);
  if (argc == 2 && strcmp(argv[1], "--quick") == 0) rounds = 3;
  else if (argc != 1) {
    fprintf(stderr, "usage: jpgbench_model [--quick]\n");
    return 2;
  }
  printf("The cost model's constants: measured here (median of %d) beside the model's value\n", rounds);
  print_codings(1920, 1080);
  print_threads();
  print_faults();
  return 0;
}
