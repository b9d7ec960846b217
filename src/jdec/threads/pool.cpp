// The worker pool. Workers sleep on one condition variable; a call publishes its batch, wakes the
// helpers it wants and takes indices itself from the same counter, under the pool's lock (a job is
// a band's worth of work, far longer than the lock is held). A helper that wakes late finds every
// index taken and sleeps again: the call waits only for the jobs a helper is running.
#include "threads/pool.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "api/jdec_testing.h"

namespace {

constexpr int kMaxThreads = 64;

// A worker's stack. A band's decode reached 6.5 KB of it (the thread's own descriptor and static
// TLS included; 11 KB with the sanitizers), measured by painting the stacks of forced 4- and
// 8-band reads of every sampling, CMYK, grey, restart streams and arithmetic coding. The margin
// leaves room for deeper jobs and for a host's fault handler; sanitizer reports need far more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define JDEC_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define JDEC_SANITIZED 1
#endif
#endif
#ifdef JDEC_SANITIZED
constexpr size_t kStackBytes = size_t{1} << 20;
#else
constexpr size_t kStackBytes = size_t{128} << 10;
#endif

struct Pool {
  std::mutex lock;  // guards everything below
  std::condition_variable wake;  // workers wait here for a batch
  std::condition_variable done;  // the caller waits here for helpers still in a job
  int threads = 0;   // workers made or being made; worker i serves slot i + 1
  int alive = 0;     // workers that have started running
  int wanted = 0;    // workers the callers asked for (each new worker starts the next)
  bool starting = false;  // a worker is being made and has not run yet: one at a time
  bool busy = false;  // a caller's batch is running; another caller works alone
  int helpers = 0;   // slots 1 .. helpers take part in the current batch
  int next = 0;      // the next index to hand out
  int jobs = 0;      // the current batch's size; 0 between batches
  int running = 0;   // helpers inside a job of the current batch
  void (*job)(int, int, void*) = nullptr;
  void* context = nullptr;
  bool has_mask = false;
  CpuMask mask{};    // the caller's cores, taken by every helper of the batch
};

// Static storage, never destroyed: no destructor may run while workers wait on it. A forked child
// builds it again in place (the parent's workers are not in the child).
alignas(Pool) unsigned char pool_storage[sizeof(Pool)];
std::atomic<void (*)()> thread_prepare{nullptr};
std::atomic<bool> fail_threads{false};  // the test hook: no thread starts, none takes part

void fork_prepare();
void fork_parent();
void fork_child();

Pool* the_pool() {
  static Pool* const pool = [] {
    Pool* p = new (pool_storage) Pool;
    platform_keep_library_loaded();
    platform_at_fork(fork_prepare, fork_parent, fork_child);
    return p;
  }();
  return pool;
}

void fork_prepare() { the_pool()->lock.lock(); }
void fork_parent() { the_pool()->lock.unlock(); }
void fork_child() {
  the_pool()->lock.unlock();
  new (pool_storage) Pool;  // an empty pool: no worker of the parent exists here
}

void worker_main(void* arg);

// Starts worker number `id`; on failure the pool stops growing. Called with the lock not held.
void start_worker(Pool* pool, int id) {
  if (!fail_threads.load() && platform_start_thread(worker_main, reinterpret_cast<void*>(static_cast<intptr_t>(id)),
                                                    kStackBytes))
    return;
  std::lock_guard<std::mutex> hold(pool->lock);
  pool->threads--;
  pool->wanted = pool->threads;
  pool->starting = false;
}

// Reserves the next worker's number when the callers want more workers than exist and none is
// being made; -1 when not. Called with the lock held.
int claim_new_worker(Pool* pool) {
  if (pool->starting || pool->threads >= pool->wanted || pool->threads >= kMaxThreads) return -1;
  pool->starting = true;
  return pool->threads++;
}

// Whether the worker of `slot` has a job to take now. Called with the lock held.
bool taking_part(const Pool* pool, int slot) {
  return slot <= pool->helpers && pool->next < pool->jobs && !fail_threads.load();
}

void worker_main(void* arg) {
  Pool* pool = the_pool();
  const int slot = static_cast<int>(reinterpret_cast<intptr_t>(arg)) + 1;
  if (void (*prepare)() = thread_prepare.load()) prepare();
  std::unique_lock<std::mutex> hold(pool->lock);
  pool->alive++;
  pool->starting = false;
  // Threads start one another, so that the caller pays for one thread's creation at most.
  const int another = claim_new_worker(pool);
  if (another >= 0) {
    hold.unlock();
    start_worker(pool, another);
    hold.lock();
  }
  bool has_mask = false;
  CpuMask mask{};
  for (;;) {
    pool->wake.wait(hold, [&] { return taking_part(pool, slot); });
    if (pool->has_mask && !(has_mask && mask == pool->mask)) {
      mask = pool->mask;
      has_mask = true;
      hold.unlock();
      platform_set_thread_mask(mask);
      hold.lock();
      // While the lock was free this batch may have ended and another, on other cores, begun.
      continue;
    }
    while (taking_part(pool, slot)) {
      const int index = pool->next++;
      void (*job)(int, int, void*) = pool->job;
      void* context = pool->context;
      pool->running++;
      hold.unlock();
      job(index, slot, context);
      hold.lock();
      if (--pool->running == 0 && pool->next >= pool->jobs) pool->done.notify_one();
    }
  }
}

}  // namespace

bool operator==(const CpuMask& a, const CpuMask& b) { return std::memcmp(a.bits, b.bits, sizeof a.bits) == 0; }

int mask_count(const CpuMask& mask) {
  int n = 0;
  for (uint64_t word : mask.bits)
    for (; word != 0; word &= word - 1) n++;
  return n;
}

void pool_run(int jobs, int helpers, void (*job)(int index, int slot, void* context), void* context) {
  if (jobs <= 0) return;
  if (helpers > jobs - 1) helpers = jobs - 1;
  if (helpers > kMaxThreads) helpers = kMaxThreads;
  Pool* pool = helpers > 0 ? the_pool() : nullptr;
  bool mine = false;
  if (pool != nullptr) {
    CpuMask mask{};
    const bool has_mask = platform_thread_mask(&mask);
    int first_new = -1;
    {
      std::lock_guard<std::mutex> hold(pool->lock);
      if (!pool->busy) {
        mine = pool->busy = true;
        pool->job = job;
        pool->context = context;
        pool->next = 0;
        pool->running = 0;
        pool->jobs = jobs;
        pool->helpers = helpers;
        pool->has_mask = has_mask;
        pool->mask = mask;
        if (pool->wanted < helpers) pool->wanted = helpers;
        first_new = claim_new_worker(pool);
      }
    }
    if (mine) {
      pool->wake.notify_all();
      if (first_new >= 0) start_worker(pool, first_new);
    }
  }
  if (!mine) {
    // Alone: the pool is busy with another caller's batch, or no helper was asked for.
    for (int index = 0; index < jobs; index++) job(index, 0, context);
    return;
  }
  std::unique_lock<std::mutex> hold(pool->lock);
  while (pool->next < pool->jobs) {
    const int index = pool->next++;
    hold.unlock();
    job(index, 0, context);
    hold.lock();
  }
  pool->done.wait(hold, [&] { return pool->running == 0; });
  pool->jobs = 0;
  pool->helpers = 0;
  pool->job = nullptr;
  pool->context = nullptr;
  pool->busy = false;
}

int pool_threads_available() {
  CpuMask mask{};
  int n = platform_thread_mask(&mask) ? mask_count(mask) : 1;
  const int limit = platform_cpu_limit(mask);
  if (limit > 0 && limit < n) n = limit;
  return n > 0 ? n : 1;
}

bool pool_started() {
  Pool* pool = the_pool();
  std::lock_guard<std::mutex> hold(pool->lock);
  return pool->alive > 0;
}

void pool_set_thread_prepare(void (*prepare)()) { thread_prepare = prepare; }

int parse_thread_cap(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  long value = 0;
  for (const char* c = text; *c != '\0'; c++) {
    if (*c < '0' || *c > '9') return 0;
    value = value * 10 + (*c - '0');
    if (value > kMaxThreads) value = kMaxThreads + 1;  // "many": the automatic count decides
  }
  return static_cast<int>(value);
}

int pool_thread_cap() {
  char text[32];
  return platform_environment("JDEC_THREADS", text, sizeof text) ? parse_thread_cap(text) : 0;
}

void jdec_testing_fail_threads(bool fail) { fail_threads = fail; }

void jdec_testing_hold_pool(bool hold) {
  if (hold)
    the_pool()->lock.lock();
  else
    the_pool()->lock.unlock();
}

int jdec_testing_pool_threads() {
  Pool* pool = the_pool();
  std::lock_guard<std::mutex> hold(pool->lock);
  return pool->alive;
}
