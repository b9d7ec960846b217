// The worker pool on std::thread. Workers sleep on one condition variable and wake for each
// batch; each batch's indices are handed out by a shared counter.
#include "pool.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr int kMaxWorkers = 64;

struct Pool {
  std::mutex busy;  // held by the one caller whose batch runs; others are turned away

  std::mutex lock;  // guards everything below
  std::condition_variable wake;
  std::condition_variable done;
  unsigned long owner = 0;  // the process that started the threads
  int threads = 0;
  int cpus[kMaxWorkers];  // the core each thread is bound to, -1 for none
  int workers = 0;   // threads taking part in the current batch: ids 0 .. workers-1
  int next_index = 0;
  int jobs = 0;      // the current batch's jobs; 0 between batches
  int finished = 0;  // jobs of the current batch that have returned
  void (*job)(int, void*) = nullptr;
  void* context = nullptr;
};

// Allocated once and never freed: no destructor may run while workers wait on it.
Pool* the_pool = nullptr;
std::mutex the_pool_lock;

// Binds a new worker to the core the system started it on (an idle one, as a rule), or, when
// another worker holds that one, to the first allowed core no worker holds; none when every
// allowed core is held. A core chosen by the system avoids both a migration at the start and a
// core that other work keeps busy. Called with pool->lock held; returns the core, -1 for none.
int choose_core(Pool* pool, int id) {
  int allowed[kMaxWorkers];
  const int count = platform_allowed_cpus(allowed, kMaxWorkers);
  auto held = [&](int cpu) {
    for (int i = 0; i < pool->threads; i++)
      if (i != id && pool->cpus[i] == cpu) return true;
    return false;
  };
  int cpu = platform_current_cpu();
  bool ok = false;
  for (int i = 0; i < count && !ok; i++) ok = allowed[i] == cpu;
  if (!ok || held(cpu)) {
    cpu = -1;
    for (int i = 0; i < count && cpu < 0; i++)
      if (!held(allowed[i])) cpu = allowed[i];
  }
  pool->cpus[id] = cpu;
  return cpu;
}

// A worker that wakes late finds every index taken and sleeps again: the caller waits for the
// jobs, never for a worker.
void worker_main(Pool* pool, int id) {
  std::unique_lock<std::mutex> hold(pool->lock);
  const int cpu = choose_core(pool, id);
  hold.unlock();
  if (cpu >= 0) platform_pin_thread(cpu);
  hold.lock();
  for (;;) {
    pool->wake.wait(hold, [&] { return id < pool->workers && pool->next_index < pool->jobs; });
    while (pool->next_index < pool->jobs) {
      const int index = pool->next_index++;
      hold.unlock();
      pool->job(index, pool->context);
      hold.lock();
      if (++pool->finished == pool->jobs) pool->done.notify_one();
    }
  }
}

Pool* get_pool() {
  std::lock_guard<std::mutex> hold(the_pool_lock);
  const unsigned long process = platform_process_id();
  if (the_pool != nullptr && the_pool->owner != process) the_pool = nullptr;  // forked: abandon it
  if (the_pool == nullptr) {
    static bool pinned = false;
    if (!pinned) platform_keep_library_loaded();
    pinned = true;
    the_pool = new (std::nothrow) Pool;
    if (the_pool != nullptr) the_pool->owner = process;
  }
  return the_pool;
}

// Starts threads until the pool has `wanted`, each taking part in the current batch as soon as
// it starts, so the first jobs begin while later threads are still being created. Called with
// pool->busy held.
void grow(Pool* pool, int wanted) {
  if (wanted > kMaxWorkers) wanted = kMaxWorkers;
  while (pool->threads < wanted) {
    int id;
    {
      std::lock_guard<std::mutex> hold(pool->lock);
      id = pool->threads++;
      pool->cpus[id] = -1;
      pool->workers = pool->threads;
    }
    try {
      std::thread(worker_main, pool, id).detach();
    } catch (...) {
      std::lock_guard<std::mutex> hold(pool->lock);
      pool->workers = --pool->threads;
      break;
    }
  }
}

}  // namespace

int pool_cores() {
  int cpus[kMaxWorkers];
  const int n = platform_allowed_cpus(cpus, kMaxWorkers);
  return n > 0 ? n : 1;
}

bool pool_run(int jobs, int workers, void (*job)(int index, void* context), void* context) {
  if (jobs <= 0) return true;
  if (workers <= 0) return false;
  Pool* pool = get_pool();
  if (pool == nullptr) return false;
  std::unique_lock<std::mutex> busy(pool->busy, std::try_to_lock);
  if (!busy.owns_lock()) return false;

  {
    std::lock_guard<std::mutex> hold(pool->lock);
    pool->job = job;
    pool->context = context;
    pool->next_index = 0;
    pool->finished = 0;
    pool->jobs = jobs;
    pool->workers = workers < pool->threads ? workers : pool->threads;
  }
  pool->wake.notify_all();
  grow(pool, workers);

  std::unique_lock<std::mutex> hold(pool->lock);
  const bool ran = pool->threads > 0;
  if (ran) pool->done.wait(hold, [&] { return pool->finished == pool->jobs; });
  pool->jobs = 0;
  pool->workers = 0;
  return ran;
}
