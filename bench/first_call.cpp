// jpgbench_first: the first jpgloadm of a process, run by jpgbench in many fresh processes.
// Linked as the program is, with nothing else loaded, and doing what the program does before
// its timer: open the screen (headless), bind the library, read the file into memory.
//
//   jpgbench_first FILE                prints "first NS" and "first_faults N"
//   jpgbench_first --breakdown FILE K WIDTH HEIGHT
//       the first call's steps one by one, each timed, the image's memory got in way K (see
//       ImageMemory); WIDTH and HEIGHT are the picture's
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "bench_util.h"
#include "jpgload.h"
#include "pixels.h"
#include "screen.h"

using namespace bench;

namespace {

// What the program does before its timer, then one timed jpgloadm.
int child_first_call(const char* path) {
  screen_open(640, 480, 32, 1, 0, 0);
  screen_text_grid(80, 30);
  loadjd();
  FILE* f = fopen(path, "rb");
  if (!f) fail(std::string("cannot open ") + path);
  fseek(f, 0, SEEK_END);
  int32_t size = int32_t(ftell(f));
  fseek(f, 0, SEEK_SET);
  unsigned char* mem = static_cast<unsigned char*>(malloc(size_t(size)));
  if (!mem || fread(mem, 1, size_t(size), f) != size_t(size))
    fail(std::string("cannot read ") + path);
  fclose(f);

  long faults = minor_faults();
  int64_t start = now_ns();
  int32_t status = jpgloadm(mem, size);
  int64_t end = now_ns();
  faults = minor_faults() - faults;

  if (status != 0) fail("jpgloadm returned status " + std::to_string(status));
  printf("first %lld\nfirst_faults %ld\n", (long long)(end - start), faults);
  screen_close();
  return 0;
}

// How the breakdown gets the image's memory, to show what the first call would gain from each.
// The last two do work before the timer that the program may not: they show the floors.
enum class ImageMemory {
  create,      // image_create, as jpgloadm does
  pages4k,     // mmap with MAP_POPULATE in 4 KiB pages
  hugepage,    // mmap on a 2 MiB boundary, MADV_HUGEPAGE, then MADV_POPULATE_WRITE
  pretouched,  // image_create and every byte written before the timer: no page costs left
  warmed,      // pretouched, and one whole decode before the timer: no cold code or data left
};

uint8_t* image_memory(ImageMemory kind, int width, int height) {
  const size_t bytes = 4 + size_t(width) * height * 4;
  if (kind != ImageMemory::pages4k && kind != ImageMemory::hugepage)
    return image_create(width, height, 0, 0, 0);
  void* block = MAP_FAILED;
  if (kind == ImageMemory::pages4k) {
    block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                 -1, 0);
  } else {
    const size_t huge = size_t(2) << 20, length = (bytes + huge - 1) & ~(huge - 1);
    block =
        mmap(nullptr, length + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block != MAP_FAILED) {
      block = reinterpret_cast<void*>((uintptr_t(block) + huge - 1) & ~(uintptr_t(huge) - 1));
      madvise(block, length, MADV_HUGEPAGE);
      madvise(block, length, MADV_POPULATE_WRITE);
    }
  }
  if (block == MAP_FAILED) fail("mmap failed");
  return static_cast<uint8_t*>(block);  // only the pixels are used: no image header
}

// One whole decode as jpgloadm does it, into an image of the picture's size.
int32_t decode_into(JD_PROPERTIES& p, const std::vector<unsigned char>& jpeg, uint8_t* image) {
  jdInit(&p);
  p.JPGBytes = jpeg.data();
  p.JPGSizeBytes = int32_t(jpeg.size());
  jdRead(&p, JD_BUFF_READPARAMS);
  p.JPGColor = JD_YCBCR;
  p.DIBColor = JD_RGBA;
  p.DIBWidth = p.JPGWidth;
  p.DIBHeight = p.JPGHeight;
  p.DIBChannels = 4;
  p.DIBBytes = image + 4;
  p.DIBPadBytes = 0;
  int32_t status = jdRead(&p, JD_BUFF_READWHOLEIMAGE);
  jdFree(&p);
  return status;
}

// The first call's steps as jpgloadm takes them, each timed, in a fresh process.
int child_breakdown(const char* path, ImageMemory kind, int width, int height) {
  screen_open(640, 480, 32, 1, 0, 0);
  screen_text_grid(80, 30);
  loadjd();
  std::vector<unsigned char> jpeg = read_file(path);
  static JD_PROPERTIES p;
  uint8_t* image = nullptr;
  if (kind == ImageMemory::pretouched || kind == ImageMemory::warmed) {
    image = image_create(width, height, 0, 0, 0);
    if (!image) fail("image_create failed");
    memset(image + 4, 0x55, size_t(width) * height * 4);
    if (kind == ImageMemory::warmed && decode_into(p, jpeg, image) != 0)
      fail("warm-up decode failed");
  }

  long faults0 = minor_faults();
  int64_t t0 = now_ns();
  jdInit(&p);
  int64_t t1 = now_ns();
  p.JPGBytes = jpeg.data();
  p.JPGSizeBytes = int32_t(jpeg.size());
  jdRead(&p, JD_BUFF_READPARAMS);
  if (p.JPGWidth != width || p.JPGHeight != height) fail("the picture's size is not as given");
  int64_t t2 = now_ns();
  if (!image) image = image_memory(kind, width, height);
  if (!image) fail("no image memory");
  int64_t t3 = now_ns();
  p.JPGColor = JD_YCBCR;
  p.DIBColor = JD_RGBA;
  p.DIBWidth = width;
  p.DIBHeight = height;
  p.DIBChannels = 4;
  p.DIBBytes = image + 4;
  p.DIBPadBytes = 0;
  int32_t status = jdRead(&p, JD_BUFF_READWHOLEIMAGE);
  int64_t t4 = now_ns();
  rgba_to_bgra_opaque(image + 4, size_t(width) * height);
  int64_t t5 = now_ns();
  jdFree(&p);
  int64_t t6 = now_ns();
  long faults1 = minor_faults();

  if (status != 0) fail("the whole-image read returned status " + std::to_string(status));
  printf("init %lld\nparams %lld\ncreate %lld\ndecode %lld\nswap %lld\nfree %lld\ntotal %lld\n",
         (long long)(t1 - t0), (long long)(t2 - t1), (long long)(t3 - t2), (long long)(t4 - t3),
         (long long)(t5 - t4), (long long)(t6 - t5), (long long)(t6 - t0));
  printf("faults %ld\n", faults1 - faults0);
  screen_close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  alarm(child_time_limit);
  if (argc == 2) return child_first_call(argv[1]);
  if (argc == 6 && strcmp(argv[1], "--breakdown") == 0 && atoi(argv[3]) >= 0 &&
      atoi(argv[3]) <= 4 && atoi(argv[4]) > 0 && atoi(argv[5]) > 0)
    return child_breakdown(argv[2], ImageMemory(atoi(argv[3])), atoi(argv[4]), atoi(argv[5]));
  fprintf(stderr,
          "usage: jpgbench_first FILE | jpgbench_first --breakdown FILE 0..4 WIDTH HEIGHT\n");
  return 2;
}
