// ntdll's RtlDllShutdownInProgress: true from the moment the loader starts the process detach,
// whichever DLL's DllMain is running (ours may be detached before or after the caller's).
// Looked up at run time rather than imported: no mingw-w64 header declares it, and the DLL keeps
// to the system DLLs it imports (tests/win32/check-pe.sh).
#include "api/process.h"

#include <windows.h>

#include <atomic>

namespace {

using ShutdownFn = BOOLEAN(WINAPI*)();

ShutdownFn look_up() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  return reinterpret_cast<ShutdownFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlDllShutdownInProgress")));
}

std::atomic<bool> looked_up{false};
std::atomic<ShutdownFn> shutdown_in_progress{nullptr};

}  // namespace

bool process_ending() {
  if (!looked_up.load(std::memory_order_acquire)) {
    shutdown_in_progress.store(look_up(), std::memory_order_relaxed);
    looked_up.store(true, std::memory_order_release);
  }
  const ShutdownFn f = shutdown_in_progress.load(std::memory_order_relaxed);
  return f != nullptr && f() != 0;
}
