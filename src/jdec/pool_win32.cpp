// The pool's platform part for Windows.
#include "pool.h"

#include <windows.h>

int platform_allowed_cpus(int* cpus, int max) {
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 0;
  int n = 0;
  for (int cpu = 0; cpu < static_cast<int>(8 * sizeof process_mask) && n < max; cpu++)
    if (process_mask & (DWORD_PTR{1} << cpu)) cpus[n++] = cpu;
  return n;
}

void platform_pin_thread(int cpu) {
  if (cpu < 0 || cpu >= static_cast<int>(8 * sizeof(DWORD_PTR))) return;
  SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << cpu);
}

int platform_current_cpu() { return static_cast<int>(GetCurrentProcessorNumber()); }

// Pins the DLL: FreeLibrary then leaves it mapped, so a sleeping worker never wakes into
// unmapped code. The workers are never joined; ExitProcess ends them before DLL_PROCESS_DETACH.
void platform_keep_library_loaded() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(reinterpret_cast<const void*>(&platform_keep_library_loaded)),
                     &self);
}

unsigned long platform_process_id() { return GetCurrentProcessId(); }
