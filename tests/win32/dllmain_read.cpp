// A DLL that reads a picture whole inside its DllMain (DLL_PROCESS_ATTACH), under the loader
// lock, in forced bands through the library's static build: the threads it asks for cannot start
// until the lock is released, so the read completes only if the calling thread does every band
// itself. dllmain_host.exe loads it and checks what it got.
#include <windows.h>

#include <cstdint>
#include <vector>

#include "jdec.h"
#include "api/jdec_testing.h"

namespace {

struct Result {
  int32_t status = -99;
  int bands = -1;
  uint32_t checksum = 0;
};

Result in_dllmain;

// Reads the file named by JDEC_DLLMAIN_PICTURE and decodes it to RGBA on `threads` threads' worth
// of bands (1: one thread).
Result read_picture(int threads) {
  Result r;
  char path[MAX_PATH];
  const DWORD n = GetEnvironmentVariableA("JDEC_DLLMAIN_PICTURE", path, sizeof path);
  if (n == 0 || n >= sizeof path) return r;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return r;
  std::vector<unsigned char> jpg(GetFileSize(file, nullptr));
  DWORD got = 0;
  const BOOL read = ReadFile(file, jpg.data(), static_cast<DWORD>(jpg.size()), &got, nullptr);
  CloseHandle(file);
  if (!read || got != jpg.size()) return r;

  jdec_testing_set_bands(threads, 0);
  JD_PROPERTIES p;
  jdInit(&p);
  p.JPGBytes = jpg.data();
  p.JPGSizeBytes = static_cast<int32_t>(jpg.size());
  jdRead(&p, JD_BUFF_READPARAMS);
  std::vector<unsigned char> dib(static_cast<size_t>(p.JPGWidth) * static_cast<size_t>(p.JPGHeight) * 4);
  p.DIBBytes = dib.data();
  p.DIBWidth = p.JPGWidth;
  p.DIBHeight = p.JPGHeight;
  p.DIBChannels = 4;
  p.DIBColor = JD_RGBA;
  p.DIBPadBytes = 0;
  r.status = jdRead(&p, JD_BUFF_READWHOLEIMAGE);
  jdFree(&p);
  r.bands = jdec_testing_last_bands(nullptr);
  jdec_testing_set_bands(0, 0);
  uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char byte : dib) h = (h ^ byte) * 16777619u;
  r.checksum = h;
  return r;
}

}  // namespace

// What the read inside DllMain gave.
extern "C" __declspec(dllexport) void dllmain_result(int32_t* status, int* bands, uint32_t* checksum) {
  *status = in_dllmain.status;
  *bands = in_dllmain.bands;
  *checksum = in_dllmain.checksum;
}

// The same picture on one thread, now that the loader lock is free.
extern "C" __declspec(dllexport) void one_thread_result(int32_t* status, uint32_t* checksum) {
  const Result r = read_picture(1);
  *status = r.status;
  *checksum = r.checksum;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) in_dllmain = read_picture(4);
  return TRUE;
}
