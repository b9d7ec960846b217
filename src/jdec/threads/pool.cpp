// The worker pool. Each worker sleeps on a condition variable of its own; a call publishes its
// batch, calls the parked workers it wants and starts the new ones it still needs, and takes
// indices itself from the batch's counter, under the pool's lock (a job is a band's worth of
// work, far longer than the lock is held). A worker called late finds every index taken and
// parks again.
//
// Nothing runs between calls: the caller makes one new thread, which makes the others the batch
// still wants while the batch has indices left, and the call returns only once every worker it called or made is parked again (on this VM
// the first new thread of a process that was idle began 2-6 ms after it was made, the others
// about 0.1 ms after that one: a read that makes threads may wait that long at its end). The one
// exception is a worker that has slept kIdleNs without being called: it ends.
#include "threads/pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "api/jdec_testing.h"

namespace {

constexpr int kMaxThreads = 64;

// How long a parked worker waits to be called before it ends. A read that finds its workers gone
// makes them again, which cost about 3 ms more than waking kept ones (medians of 12 reads after
// 4 or 6 s of idle on a busy 15-core VM: 3000 x 2000 with restart markers on 8 threads 7.8 ms
// against 4.8, 1920 x 1080 on 4 threads 7.5 against 3.9), nearly all of it the first new
// thread's wait to begin. A host that reads a picture every few seconds (a person going through
// pictures) keeps them; one that stopped reading does not keep them (and their share of a process
// or user thread limit) longer than this.
constexpr int64_t kIdleNs = int64_t{5} * 1000 * 1000 * 1000;

// A worker's stack, beyond the process's static TLS (which the platform part adds). A band's
// decode reached 6.5 KB of it (the thread's own descriptor included; 11 KB with the sanitizers),
// measured by painting the stacks of forced 4- and 8-band reads of every sampling, CMYK, grey,
// restart streams and arithmetic coding. The margin leaves room for deeper jobs and for a host's
// fault handler; sanitizer reports need far more.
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

// Windows does not run a new thread while the caller holds the loader lock (a read inside
// DllMain or a DLL's static constructors), so a call there cannot wait for the threads it made
// to start: it gives them up, and each ends as soon as it runs. Elsewhere a made thread always
// runs, and the call waits for it to park.
#ifdef _WIN32
constexpr bool kWaitForNewThreads = false;
#else
constexpr bool kWaitForNewThreads = true;
#endif

enum WorkerState {
  kFree,       // no thread
  kMade,       // its thread is being made or has not run yet
  kGivenUp,    // made, and the call that made it returned before it ran: it ends when it runs
  kNew,        // running for the first time, in the batch that made it
  kParked,     // asleep, waiting to be called
  kCalled,     // called to a batch: taking part, or about to park again
};

struct Worker {
  WorkerState state = kFree;
  std::condition_variable wake;
};

struct Pool {
  std::mutex lock;  // guards everything below
  std::condition_variable done;  // the caller waits here for its workers to park
  Worker workers[kMaxThreads];
  bool busy = false;   // a caller's batch is under way; another caller works alone
  bool making = false;  // a thread is being made: one at a time
  int to_make = 0;     // threads the batch may still make
  int slots = 0;       // slots handed out to workers in the batch (1 .. slots)
  int helpers = 0;     // slots 1 .. helpers take part in the batch
  int next = 0;        // the next index to hand out
  int jobs = 0;        // the batch's size; 0 between batches
  int running = 0;     // workers inside a job of the batch
  void (*job)(int, int, void*) = nullptr;
  void* context = nullptr;
  bool has_mask = false;
  CpuMask mask{};      // the caller's cores, taken by every worker of the batch
  ThreadSched sched{};  // the caller's scheduling, taken by every worker of the batch
};

// Static storage, never destroyed: no destructor may run while workers wait on it. A forked child
// builds it again in place (the parent's workers are not in the child).
alignas(Pool) unsigned char pool_storage[sizeof(Pool)];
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

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Whether the caller of the batch still has to wait for a worker: one that is running, being
// made or new in the batch, or called and not yet parked again. Called with the lock held.
bool workers_settled(const Pool* pool) {
  if (pool->running > 0 || pool->making) return false;
  for (const Worker& w : pool->workers)
    if (w.state == kNew || w.state == kCalled || (kWaitForNewThreads && w.state == kMade)) return false;
  return true;
}

void worker_main(void* arg);

// Reserves a free worker for a new thread when the batch may make another, has indices left and
// no thread is being made; -1 when not. Called with the lock held.
int claim_new_worker(Pool* pool) {
  if (pool->making || pool->to_make <= 0 || pool->next >= pool->jobs || fail_threads.load()) return -1;
  for (int id = 0; id < kMaxThreads; id++)
    if (pool->workers[id].state == kFree) {
      pool->workers[id].state = kMade;
      pool->making = true;
      pool->to_make--;
      return id;
    }
  return -1;
}

// Makes the thread of worker `id`; where none can be made the batch makes no more. Called with
// the lock not held.
void make_worker(Pool* pool, int id) {
  const bool made = platform_start_thread(worker_main, reinterpret_cast<void*>(static_cast<intptr_t>(id)), kStackBytes);
  std::lock_guard<std::mutex> hold(pool->lock);
  pool->making = false;
  if (!made) {
    pool->workers[id].state = kFree;
    pool->to_make = 0;
  }
  pool->done.notify_one();
}

// Whether a worker coming to the batch now would get a slot and an index. Called with the lock
// held.
bool can_take_part(const Pool* pool) {
  return pool->slots < pool->helpers && pool->next < pool->jobs && !fail_threads.load();
}

// Takes part in the batch under way, if it has a slot and indices left: moves onto the caller's
// cores and scheduling, then runs jobs until none is left. Called with the lock held.

void take_part(Pool* pool, std::unique_lock<std::mutex>& hold, CpuMask* mask, bool* has_mask, ThreadSched* sched) {
  if (!can_take_part(pool)) return;
  const int slot = ++pool->slots;
  const bool move = pool->has_mask && !(*has_mask && *mask == pool->mask);
  const bool reschedule = !(*sched == pool->sched);
  if (move || reschedule) {
    const CpuMask want_mask = pool->mask;
    const ThreadSched want_sched = pool->sched;
    hold.unlock();
    if (move) platform_set_thread_mask(want_mask);
    const bool scheduled = !reschedule || platform_set_thread_sched(want_sched);
    hold.lock();
    if (move) {
      *mask = want_mask;
      *has_mask = true;
    }
    if (!scheduled) return;  // at another priority than the caller's: no job
    *sched = want_sched;
  }
  while (pool->next < pool->jobs && !fail_threads.load()) {
    const int index = pool->next++;
    void (*job)(int, int, void*) = pool->job;
    void* context = pool->context;
    pool->running++;
    hold.unlock();
    job(index, slot, context);
    hold.lock();
    pool->running--;
  }
}

void worker_main(void* arg) {
  Pool* pool = the_pool();
  const int id = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  Worker& me = pool->workers[id];
  std::unique_lock<std::mutex> hold(pool->lock);
  if (me.state == kGivenUp) {
    me.state = kFree;
    return;
  }
  me.state = kNew;
  // The first new thread makes the others the batch may still make, so that the caller pays for
  // one thread's creation and the new threads' waits for a core run side by side.
  for (int another = claim_new_worker(pool); another >= 0; another = claim_new_worker(pool)) {
    hold.unlock();
    make_worker(pool, another);
    hold.lock();
  }
  hold.unlock();
  // What the thread has from its maker (Linux: the cores and the scheduling; Windows: neither).
  CpuMask mask{};
  bool has_mask = platform_thread_mask(&mask);
  ThreadSched sched{-1, 0, 0};
  platform_thread_sched(&sched);
  hold.lock();
  for (;;) {
    take_part(pool, hold, &mask, &has_mask, &sched);
    // Back to the process's own scheduling before sleeping; a worker that cannot return to it
    // (an unprivileged one made at a lower priority) ends rather than serve later callers so.
    ThreadSched rest{};
    const bool has_rest = platform_default_sched(&rest);
    bool can_park = true;
    if (has_rest && !(rest == sched)) {
      hold.unlock();
      can_park = platform_set_thread_sched(rest);
      hold.lock();
      if (can_park) sched = rest;
    }
    if (!can_park) break;
    me.state = kParked;
    pool->done.notify_one();
    const int64_t deadline = now_ns() + kIdleNs;
    while (me.state == kParked && now_ns() < deadline)
      me.wake.wait_for(hold, std::chrono::nanoseconds(deadline - now_ns()));
    if (me.state == kParked) break;  // idle: ends
  }
  me.state = kFree;
  pool->done.notify_one();
}

}  // namespace

bool operator==(const CpuMask& a, const CpuMask& b) { return std::memcmp(a.bits, b.bits, sizeof a.bits) == 0; }

bool operator==(const ThreadSched& a, const ThreadSched& b) {
  return a.policy == b.policy && a.priority == b.priority && a.nice == b.nice;
}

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
  Pool* pool = helpers > 0 && !fail_threads.load() ? the_pool() : nullptr;
  bool mine = false;
  if (pool != nullptr) {
    CpuMask mask{};
    const bool has_mask = platform_thread_mask(&mask);
    ThreadSched sched{};
    platform_thread_sched(&sched);
    int first_new = -1;
    std::unique_lock<std::mutex> hold(pool->lock);
    if (!pool->busy) {
      mine = pool->busy = true;
      pool->job = job;
      pool->context = context;
      pool->next = 0;
      pool->running = 0;
      pool->slots = 0;
      pool->jobs = jobs;
      pool->helpers = helpers;
      pool->has_mask = has_mask;
      pool->mask = mask;
      pool->sched = sched;
      int called = 0;
      for (Worker& w : pool->workers)
        if (w.state == kParked && called < helpers) {
          w.state = kCalled;
          w.wake.notify_one();
          called++;
        }
      pool->to_make = 0;
      if (called < helpers) {
        int made = 0;
        for (const Worker& w : pool->workers)
          if (w.state != kFree) made++;
        int room = kMaxThreads - made;
        if (room > helpers - called) room = helpers - called;
        hold.unlock();
        const int may_make = platform_threads_room(room, kStackBytes);
        hold.lock();
        pool->to_make = may_make;
        first_new = claim_new_worker(pool);
      }
    }
    hold.unlock();
    if (first_new >= 0) make_worker(pool, first_new);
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
  pool->to_make = 0;
  pool->done.wait(hold, [&] { return workers_settled(pool); });
  for (Worker& w : pool->workers)
    if (w.state == kMade) w.state = kGivenUp;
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
  for (const Worker& w : pool->workers)
    if (w.state == kParked) return true;
  return false;
}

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
  int n = 0;
  for (const Worker& w : pool->workers)
    if (w.state == kParked) n++;
  return n;
}
