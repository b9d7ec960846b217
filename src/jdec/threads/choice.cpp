#include "threads/choice.h"

#include <atomic>
#include <chrono>

#include "api/jdec_testing.h"
#include "threads/busy.h"
#include "threads/pages.h"
#include "threads/pool.h"

namespace {

// The most threads any read takes (streams; skipping bands take fewer).
constexpr int kMostThreads = 8;

// The learned speeds in ps a pixel (0: none yet), one atomic each, so that readers never wait
// and a fork never finds a lock held. Updates go through compare-and-swap.
std::atomic<int32_t> one_ps[kCodings];
std::atomic<int32_t> band_ps[kCodings];
std::atomic<int> speeds_learned{0};

std::atomic<int> forced_busy_permille{-1};
std::atomic<int32_t> forced_speed_ps{0};

int32_t to_ps(double ns) {
  const double ps = ns * 1000 + 0.5;
  return ps >= 2e9 ? 2000000000 : ps < 1 ? 1 : static_cast<int32_t>(ps);
}

LearnedSpeeds learned_now() {
  LearnedSpeeds s;
  const int32_t forced = forced_speed_ps.load();
  if (forced > 0) {
    s.one[kHuffmanSubsampled] = s.band[kHuffmanSubsampled] = forced / 1000.0;
    return s;
  }
  for (int c = 0; c < kCodings; c++) {
    s.one[c] = one_ps[c].load(std::memory_order_relaxed) / 1000.0;
    s.band[c] = band_ps[c].load(std::memory_order_relaxed) / 1000.0;
  }
  return s;
}

// Whether the observation was taken.
bool learn(std::atomic<int32_t>* slot, double observed) {
  if (observed <= 0 || forced_speed_ps.load() > 0) return false;
  int32_t old = slot->load(std::memory_order_relaxed);
  while (!slot->compare_exchange_weak(old, to_ps(cost_learn(old / 1000.0, observed)), std::memory_order_relaxed)) {
  }
  speeds_learned.fetch_add(1, std::memory_order_relaxed);
  return true;
}

ReadShape shape_of(const ReadFacts& facts) {
  ReadShape s;
  s.pixels = facts.pixels;
  s.arithmetic = facts.arithmetic;
  s.full_chroma = facts.full_chroma;
  cost_speeds(learned_now(), cost_coding(s), &s.one_ns_per_pixel, &s.band_ns_per_pixel);
  return s;
}

}  // namespace

int64_t choice_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ReadFacts read_facts(j_decompress_ptr h) {
  ReadFacts f;
  f.pixels = static_cast<uint64_t>(h->image_width) * static_cast<uint64_t>(h->image_height);
  f.arithmetic = h->arith_code;
  bool full = h->num_components > 1;
  for (int c = 0; c < h->num_components; c++)
    if (h->comp_info[c].h_samp_factor != h->max_h_samp_factor || h->comp_info[c].v_samp_factor != h->max_v_samp_factor)
      full = false;
  f.full_chroma = full;
  return f;
}

bool choice_begin(const ReadFacts& facts, ThreadChoice* choice) {
  choice->forced = facts.forced;
  choice->started_ns = choice_clock_ns();
  if (facts.forced > 0) return true;
  choice->cap = pool_thread_cap();
  if (facts.pixels < kCostMinPixels || choice->cap == 1) return false;
  ReadShape& s = choice->shape;
  s = shape_of(facts);
  s.pool_started = pool_started();
  if (!cost_may_pay(s, choice->cap > 1 && choice->cap < kMostThreads ? choice->cap : kMostThreads)) return false;
  // The read may use threads: ask for the cores, how busy they are, and the output's pages.
  CpuMask mask{};
  int cores = platform_thread_mask(&mask) ? mask_count(mask) : 1;
  const int limit = platform_cpu_limit(mask);
  if (limit > 0 && limit < cores) cores = limit;
  s.cores = cores > 0 ? cores : 1;
  const int busy_permille = forced_busy_permille.load();
  int others = 0, online = 0;
  s.busy = busy_permille >= 0                 ? busy_permille / 1000.0
           : busy_threads(&others, &online) ? cost_busy_share(s.cores, others, online)
                                              : 0;
  s.output_fresh = pages_look_fresh(facts.output, facts.output_bytes);
  return true;
}

int choice_threads(const ThreadChoice& choice, PieceKind kind) {
  if (choice.forced > 0) return choice.forced;
  ReadShape s = choice.shape;
  s.kind = kind;
  int threads = cost_threads(s);
  if (choice.cap >= 1 && choice.cap < threads) threads = choice.cap;
  return threads;
}

void choice_band_read_done(const ThreadChoice& choice, PieceKind kind, int threads) {
  if (choice.forced > 0 || threads < 2) return;
  ReadShape s = choice.shape;
  s.kind = kind;
  learn(&band_ps[cost_coding(s)], cost_observed_speed(s, threads, double(choice_clock_ns() - choice.started_ns)));
}

void choice_one_thread_done(const ReadFacts& facts, int64_t elapsed_ns) {
  const ReadShape s = shape_of(facts);
  const Coding coding = cost_coding(s);
  if (!learn(&one_ps[coding], cost_observed_speed(s, 1, double(elapsed_ns)))) return;
  const double one = one_ps[coding].load(std::memory_order_relaxed) / 1000.0;
  int32_t old = band_ps[coding].load(std::memory_order_relaxed);
  while (!band_ps[coding].compare_exchange_weak(old, old > 0 ? to_ps(cost_relax_band(old / 1000.0, one)) : 0,
                                                 std::memory_order_relaxed)) {
  }
}

void jdec_testing_set_busy(double share) {
  forced_busy_permille = share < 0 ? -1 : static_cast<int>(share * 1000 + 0.5);
}

void jdec_testing_set_speed(double ns_per_pixel) { forced_speed_ps = ns_per_pixel > 0 ? to_ps(ns_per_pixel) : 0; }

int jdec_testing_speeds_learned() { return speeds_learned.load(); }
