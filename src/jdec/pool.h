// The library's worker threads: a few threads kept for later calls, each pinned to its own core.
// Shared by every record in the process; guarded, so callers on several threads may use it.
// Nothing here runs when the library is loaded or unloaded: the threads start on the first
// pool_run and are never joined (a process that ends while they sleep simply ends).
#ifndef JDEC_POOL_H
#define JDEC_POOL_H

// Cores this process may run on (its affinity mask), at least 1.
int pool_cores();

// Runs job(index, context) for every index in [0, jobs) on `workers` threads of the pool (each
// takes the next index until none is left) and returns once all have returned; the calling thread
// only waits. False, with no job run, when the pool is busy with another caller's work or no
// thread could be started.
bool pool_run(int jobs, int workers, void (*job)(int index, void* context), void* context);

// The platform's part (pool_posix.cpp, pool_win32.cpp).

// Fills cpus with up to `max` core numbers the process may run on; returns how many (0 when the
// mask cannot be read).
int platform_allowed_cpus(int* cpus, int max);
// Binds the calling thread to one core; silently does nothing where that is not possible.
void platform_pin_thread(int cpu);
// The core the calling thread runs on now, or -1.
int platform_current_cpu();
// Keeps the library mapped until the process ends, so that sleeping workers never outlive its
// code. Called once, before the first worker starts.
void platform_keep_library_loaded();
// An id of the running process: a pool inherited through fork() has no threads in the child.
unsigned long platform_process_id();

#endif
