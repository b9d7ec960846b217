// The pool's platform part for Windows.
#include "threads/pool.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

struct Start {
  void (*main)(void*);
  void* arg;
};

DWORD WINAPI thread_main(LPVOID raw) {
  Start start = *static_cast<Start*>(raw);
  std::free(raw);
  start.main(start.arg);
  return 0;
}

}  // namespace

// Windows gives no thread's mask without changing it: the process's mask stands for it.
bool platform_thread_mask(CpuMask* mask) {
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return false;
  std::memset(mask->bits, 0, sizeof mask->bits);
  mask->bits[0] = static_cast<uint64_t>(process_mask);
  return process_mask != 0;
}

// Threads keep the process's mask.
void platform_set_thread_mask(const CpuMask&) {}

// The process mask is the thread mask here already.
int platform_cpu_limit(const CpuMask&) { return 0; }

// Each module's TLS has its own allocation, off the stack.
size_t platform_static_tls_bytes() { return 0; }

// The stack is reserved as asked; the heap is the process's.
uint64_t platform_thread_cost(size_t stack_bytes) { return stack_bytes; }

int platform_threads_room(int wanted, size_t) { return wanted > 0 ? wanted : 0; }

bool platform_thread_sched(ThreadSched* sched) {
  const int priority = GetThreadPriority(GetCurrentThread());
  if (priority == THREAD_PRIORITY_ERROR_RETURN) return false;
  *sched = ThreadSched{0, priority, 0};
  return true;
}

bool platform_set_thread_sched(const ThreadSched& sched) {
  return SetThreadPriority(GetCurrentThread(), sched.priority) != 0;
}

// A new thread's priority: the process's priority class sets the base.
bool platform_default_sched(ThreadSched* sched) {
  *sched = ThreadSched{0, THREAD_PRIORITY_NORMAL, 0};
  return true;
}

// A thread made under the loader lock (from DllMain) starts only once the lock is released; the
// caller never waits for it.
bool platform_start_thread(void (*main)(void* arg), void* arg, size_t stack_bytes) {
  Start* start = static_cast<Start*>(std::malloc(sizeof(Start)));
  if (start == nullptr) return false;
  start->main = main;
  start->arg = arg;
  HANDLE thread = CreateThread(nullptr, stack_bytes, thread_main, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    std::free(start);
    return false;
  }
  CloseHandle(thread);
  return true;
}

void platform_at_fork(void (*)(), void (*)(), void (*)()) {}

// The process's environment itself: the C runtime's copy misses SetEnvironmentVariable's changes.
bool platform_environment(const char* name, char* buffer, size_t size) {
  const DWORD n = GetEnvironmentVariableA(name, buffer, static_cast<DWORD>(size));
  return n > 0 && n < size;
}

// Pins the DLL: FreeLibrary then leaves it mapped, so a sleeping worker never wakes into
// unmapped code. The workers are never joined; ExitProcess ends them before DLL_PROCESS_DETACH.
void platform_keep_library_loaded() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(reinterpret_cast<const void*>(&platform_keep_library_loaded)),
                     &self);
}
