// A host that ends its process while two of its threads read pictures through Jdec10.dll
// (LoadLibrary), at a moment the caller chooses:
//   exit_host.exe HOW DELAY_US [DETACH]
// HOW: "exit" (the C runtime's exit, which runs the exe's atexit list first) or "ExitProcess".
// DELAY_US: how long after both threads began reading the process ends.
// DETACH: also load detach_read.dll, which reads the same picture in its DLL_PROCESS_DETACH at
// the exit and writes "detach read ok" (or what went wrong) to stderr: "before" loads it before
// Jdec10.dll, so that Jdec10.dll is detached first; "after" loads it after, so that it is detached
// while Jdec10.dll is still attached.
// The process must end with status 3, whichever way; a hang is the fault exit-rounds.sh looks for.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jdec.h"
#include "mkjpeg.h"

namespace {

using InitFn = int32_t(JDAPI*)(JD_PROPERTIES*);
using ReadFn = int32_t(JDAPI*)(JD_PROPERTIES*, int32_t);
using FreeFn = int32_t(JDAPI*)(JD_PROPERTIES*);
using PrepareFn = void (*)(const unsigned char*, size_t, uint32_t, InitFn, ReadFn, FreeFn);

constexpr int kExitStatus = 3;

InitFn init_fn;
ReadFn read_fn;
FreeFn free_fn;
// Never destroyed: exit() runs the exe's static destructors while the readers still read it.
std::vector<uint8_t>& picture = *new std::vector<uint8_t>;
std::atomic<int> readers_started{0};

uint32_t checksum(const std::vector<unsigned char>& bytes) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char byte : bytes) h = (h ^ byte) * 16777619u;
  return h;
}

// One whole read of the picture to RGBA into dib; the status of the READWHOLEIMAGE.
int32_t read_once(std::vector<unsigned char>* dib) {
  JD_PROPERTIES p;
  init_fn(&p);
  p.JPGBytes = picture.data();
  p.JPGSizeBytes = static_cast<int32_t>(picture.size());
  int32_t status = read_fn(&p, JD_BUFF_READPARAMS);
  if (status == JD_OK) {
    dib->resize(static_cast<size_t>(p.JPGWidth) * static_cast<size_t>(p.JPGHeight) * 4);
    p.DIBBytes = dib->data();
    p.DIBWidth = p.JPGWidth;
    p.DIBHeight = p.JPGHeight;
    p.DIBChannels = 4;
    p.DIBColor = JD_RGBA;
    status = read_fn(&p, JD_BUFF_READWHOLEIMAGE);
  }
  free_fn(&p);
  return status;
}

DWORD WINAPI reader(LPVOID) {
  std::vector<unsigned char> dib;
  readers_started++;
  for (;;) read_once(&dib);
}

FARPROC entry(HMODULE dll, const char* name) {
  FARPROC f = GetProcAddress(dll, name);
  if (f == nullptr) {
    std::fprintf(stderr, "exit_host: no %s: error %lu\n", name, GetLastError());
    std::exit(2);
  }
  return f;
}

HMODULE load(const char* name) {
  HMODULE dll = LoadLibraryA(name);
  if (dll == nullptr) {
    std::fprintf(stderr, "exit_host: %s: error %lu\n", name, GetLastError());
    std::exit(2);
  }
  return dll;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (std::strcmp(argv[1], "exit") != 0 && std::strcmp(argv[1], "ExitProcess") != 0)) {
    std::fprintf(stderr, "usage: exit_host.exe exit|ExitProcess DELAY_US [before|after]\n");
    return 2;
  }
  const bool use_exit = std::strcmp(argv[1], "exit") == 0;
  const long delay_us = std::strtol(argv[2], nullptr, 10);
  const char* detach = argc == 4 ? argv[3] : "";
  picture = mkjpeg::encode_jpeg(mkjpeg::test_card(1920, 1080), mkjpeg::EncodeOptions{});

  HMODULE detach_dll = std::strcmp(detach, "before") == 0 ? load("detach_read.dll") : nullptr;
  HMODULE jdec = load("Jdec10.dll");
  if (std::strcmp(detach, "after") == 0) detach_dll = load("detach_read.dll");
  init_fn = reinterpret_cast<InitFn>(reinterpret_cast<void*>(entry(jdec, "jdInit")));
  read_fn = reinterpret_cast<ReadFn>(reinterpret_cast<void*>(entry(jdec, "jdRead")));
  free_fn = reinterpret_cast<FreeFn>(reinterpret_cast<void*>(entry(jdec, "jdFree")));

  // The bytes every read must give, from one thread (JDEC_THREADS=1), so that the library's
  // threads start in the readers' first reads, where most rounds end the process.
  std::vector<unsigned char> dib;
  SetEnvironmentVariableA("JDEC_THREADS", "1");
  const int32_t status = read_once(&dib);
  SetEnvironmentVariableA("JDEC_THREADS", nullptr);
  if (status != JD_OK) {
    std::fprintf(stderr, "exit_host: the first read gave %d\n", static_cast<int>(status));
    return 2;
  }
  if (detach_dll != nullptr) {
    const PrepareFn prepare =
        reinterpret_cast<PrepareFn>(reinterpret_cast<void*>(entry(detach_dll, "detach_read_prepare")));
    prepare(picture.data(), picture.size(), checksum(dib), init_fn, read_fn, free_fn);
  }

  for (int i = 0; i < 2; i++) {
    HANDLE thread = CreateThread(nullptr, 0, reader, nullptr, 0, nullptr);
    if (thread == nullptr) return 2;
    CloseHandle(thread);
  }
  while (readers_started.load() < 2) Sleep(0);
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  do {
    QueryPerformanceCounter(&now);
  } while ((now.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart < delay_us);
  if (use_exit) std::exit(kExitStatus);
  ExitProcess(kExitStatus);
}
