// A host DLL that reads a picture through Jdec10.dll in its DLL_PROCESS_DETACH at process exit,
// after exit_host.exe's reading threads were ended by the exit. exit_host.exe hands it the
// picture, the checksum of its one-thread decode and the library's entry points
// (detach_read_prepare); at the exit it writes "detach read ok" to stderr, "detach read refused"
// when jdInit said JD_ERR_BUSY, "detach read faulted in MODULE" for an access violation, or what
// went wrong.
// It also says whether ntdll's RtlDllShutdownInProgress saw the shutdown, which is how the
// library knows.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jdec.h"

namespace {

using InitFn = int32_t(JDAPI*)(JD_PROPERTIES*);
using ReadFn = int32_t(JDAPI*)(JD_PROPERTIES*, int32_t);
using FreeFn = int32_t(JDAPI*)(JD_PROPERTIES*);

unsigned char* jpg;
size_t jpg_size;
uint32_t want_checksum;
InitFn init_fn;
ReadFn read_fn;
FreeFn free_fn;

void say(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

// Says where an access violation during the read at detach happened (the loader then ends this
// DllMain quietly): the module and the offset in it.
LONG WINAPI report_fault(EXCEPTION_POINTERS* e) {
  if (e->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) return EXCEPTION_CONTINUE_SEARCH;
  void* at = e->ExceptionRecord->ExceptionAddress;
  HMODULE module = nullptr;
  char name[MAX_PATH] = "an unknown module";
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<const char*>(at), &module)) {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(module, path, sizeof path);
    if (n > 0 && n < sizeof path) {
      const char* base = std::strrchr(path, '\\');
      std::snprintf(name, sizeof name, "%s", base != nullptr ? base + 1 : path);
    }
  }
  char line[MAX_PATH + 80];
  std::snprintf(line, sizeof line, "detach read faulted in %s at +0x%lx\n", name,
                static_cast<unsigned long>(static_cast<const char*>(at) - reinterpret_cast<const char*>(module)));
  say(line);
  return EXCEPTION_CONTINUE_SEARCH;
}

bool shutdown_in_progress() {
  using Fn = BOOLEAN(WINAPI*)();
  const Fn f = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlDllShutdownInProgress")));
  return f != nullptr && f();
}

void read_at_detach() {
  JD_PROPERTIES p;
  if (init_fn(&p) == JD_ERR_BUSY) {
    // The exit ended a thread while it held the library's table of records: refused, not hung.
    say("detach read refused: JD_ERR_BUSY\n");
    return;
  }
  p.JPGBytes = jpg;
  p.JPGSizeBytes = static_cast<int32_t>(jpg_size);
  int32_t status = read_fn(&p, JD_BUFF_READPARAMS);
  uint32_t h = 2166136261u;  // FNV-1a
  if (status == JD_OK) {
    const size_t size = static_cast<size_t>(p.JPGWidth) * static_cast<size_t>(p.JPGHeight) * 4;
    unsigned char* dib = static_cast<unsigned char*>(std::malloc(size));
    if (dib == nullptr) {
      status = -100;
    } else {
      p.DIBBytes = dib;
      p.DIBWidth = p.JPGWidth;
      p.DIBHeight = p.JPGHeight;
      p.DIBChannels = 4;
      p.DIBColor = JD_RGBA;
      status = read_fn(&p, JD_BUFF_READWHOLEIMAGE);
      for (size_t i = 0; i < size; i++) h = (h ^ dib[i]) * 16777619u;
    }
  }
  free_fn(&p);
  char line[160];
  if (status == JD_OK && h == want_checksum)
    std::snprintf(line, sizeof line, "detach read ok (shutdown in progress: %d)\n", shutdown_in_progress());
  else
    std::snprintf(line, sizeof line, "detach read wrong: status %d, checksum %08x, expected %08x\n",
                  static_cast<int>(status), h, want_checksum);
  say(line);
}

}  // namespace

extern "C" __declspec(dllexport) void detach_read_prepare(const unsigned char* bytes, size_t size, uint32_t checksum,
                                                          InitFn init, ReadFn read, FreeFn free) {
  jpg = static_cast<unsigned char*>(std::malloc(size));
  if (jpg == nullptr) return;
  std::memcpy(jpg, bytes, size);
  jpg_size = size;
  want_checksum = checksum;
  init_fn = init;
  read_fn = read;
  free_fn = free;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  // reserved is non-null when the process is ending (null for FreeLibrary).
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
    if (jpg == nullptr) {
      say("detach read wrong: never prepared\n");
    } else {
      void* handler = AddVectoredExceptionHandler(1, report_fault);
      read_at_detach();
      if (handler != nullptr) RemoveVectoredExceptionHandler(handler);
    }
  }
  return TRUE;
}
