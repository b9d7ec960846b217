// The library's worker threads: a few threads kept for later calls, shared by every record in the
// process and guarded, so callers on several threads may use them. The calling thread works too:
// the threads are only ever extra hands, so no job waits for a thread that has not started.
// No thread is pinned; the threads that take part in a call run on the caller's affinity mask and
// at its scheduling policy and priority, and sleep at the process's own.
// Nothing here runs when the library is loaded or unloaded, nor between calls: threads start and
// run only inside the pool_run that wants them, pool_run returns once each thread it called or
// started sleeps again, and a thread that slept a few seconds without being called ends (the next
// pool_run that wants it makes it again). Threads are never joined (a process that ends while
// they sleep simply ends).
#ifndef JDEC_POOL_H
#define JDEC_POOL_H

#include <cstddef>
#include <cstdint>

// Runs job(index, slot, context) for every index in [0, jobs). The calling thread takes indices
// too (slot 0), and so do up to `helpers` pool threads (slots 1 .. helpers) as they come free,
// each taking the next index from one shared counter (so each slot sees increasing indices).
// Returns when every job has returned and every pool thread it used is asleep again; never
// fails: with no thread at all the caller runs every job itself. A slot's state (say a decompressor) may carry on from one of its jobs to the next.
void pool_run(int jobs, int helpers, void (*job)(int index, int slot, void* context), void* context);

// The threads a read may use now: the calling thread's affinity mask, capped by the cgroup CPU
// quota (Linux) or the process affinity (Windows), at least 1.
int pool_threads_available();

// Whether sleeping pool threads exist (a later call wakes them rather than making threads).
bool pool_started();

// JDEC_THREADS as the caller set it: a positive decimal number caps the threads (1: one thread);
// unset, empty or anything else is 0, automatic.
int pool_thread_cap();

// Reads JDEC_THREADS's text (a positive decimal number, nothing else): the cap, or 0.
int parse_thread_cap(const char* text);

// The platform's part (pool_posix.cpp, pool_win32.cpp).

// A set of cores, a bit each.
struct CpuMask {
  uint64_t bits[16];
};
bool operator==(const CpuMask& a, const CpuMask& b);
int mask_count(const CpuMask& mask);

// A thread's scheduling: policy and its priority (Linux: SCHED_*, sched_priority, and the nice
// value; Windows: the thread priority alone).
struct ThreadSched {
  int policy, priority, nice;
};
bool operator==(const ThreadSched& a, const ThreadSched& b);

// The cores the calling thread may run on now; false when that cannot be read.
bool platform_thread_mask(CpuMask* mask);
// Moves the calling thread onto these cores; nothing where that is not possible.
void platform_set_thread_mask(const CpuMask& mask);
// The cores the process may use at most beyond the thread's mask (the cgroup CPU quota, the
// process affinity), 0 for no such limit; `mask` is the thread's mask now (a change of it makes
// the quota be read again).
int platform_cpu_limit(const CpuMask& mask);
// The calling thread's scheduling; false when it cannot be read.
bool platform_thread_sched(ThreadSched* sched);
// Puts the calling thread at this scheduling; false when it was refused (then it is unchanged or
// only partly changed).
bool platform_set_thread_sched(const ThreadSched& sched);
// The process's own scheduling, which threads keep while they sleep (Linux: its main thread's);
// false when it cannot be read.
bool platform_default_sched(ThreadSched* sched);
// The process's static TLS as this platform carves it out of each new thread's stack (an
// estimate at least as large as the real one; 0 where it is not on the stack).
size_t platform_static_tls_bytes();
// What one new thread with `stack_bytes` for its own use costs the address space: its stack as
// made, with the static TLS, its guard, and the allocator's reservation for it.
uint64_t platform_thread_cost(size_t stack_bytes);
// How many of `wanted` new threads, each needing `stack_bytes` of stack for its own work, may
// start now: 0 where the process's static TLS would make each thread too costly, and under an
// address-space limit only as many as leave the host the room it has (see the platform file).
int platform_threads_room(int wanted, size_t stack_bytes);
// Starts a detached thread running main(arg) with `stack_bytes` of stack for its own use (the
// platform adds what it carves out of the stack itself), with the asynchronous signals blocked;
// false when no thread could be made. Never throws: a worker may start the next one.
bool platform_start_thread(void (*main)(void* arg), void* arg, size_t stack_bytes);
// Registers the fork handlers, once, before the first thread starts (pthread_atfork; nothing on
// Windows).
void platform_at_fork(void (*prepare)(), void (*parent)(), void (*child)());
// The environment variable's value into buffer (false when unset or longer than the buffer).
bool platform_environment(const char* name, char* buffer, size_t size);
// Keeps the library mapped until the process ends, so that sleeping workers never outlive its
// code. Called once, before the first worker starts.
void platform_keep_library_loaded();

#endif
