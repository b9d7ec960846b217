// jpgbench_first: the first jpgloadm of a process, run by jpgbench in many fresh processes.
// Linked as the program is, with nothing else loaded, and doing what the program does before
// its timer: open the screen (headless), bind the library, read the file into memory.
//
//   jpgbench_first FILE                prints "first NS" and "first_faults N"
//   jpgbench_first --breakdown FILE K  the first call's steps one by one, each timed, with
//                                      the image's memory got in way K (see ImageMemory)
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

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
  if (!mem || fread(mem, 1, size_t(size), f) != size_t(size)) fail(std::string("cannot read ") + path);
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


// Ways of getting the image's memory in the breakdown, to show what the first call would gain.
enum class ImageMemory {
  create,      // image_create, as jpgloadm does
  populate,    // mmap with MAP_POPULATE: the kernel fills the page tables in one go
  hugepage,    // mmap aligned to 2 MiB with MADV_HUGEPAGE: one fault per 2 MiB
  pretouched,  // image_create before the timer and written over: NOT allowed; the pages' floor
};

uint8_t* image_memory(ImageMemory kind, int width, int height) {
  const size_t bytes = 4 + size_t(width) * height * 4;
  if (kind == ImageMemory::create) return image_create(width, height, 0, 0, 0);
  void* block = MAP_FAILED;
  if (kind == ImageMemory::populate) {
    block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                 -1, 0);
  } else if (kind == ImageMemory::hugepage) {
    const size_t huge = size_t(2) << 20;
    block = mmap(nullptr, bytes + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block != MAP_FAILED) {
      uintptr_t aligned = (uintptr_t(block) + huge - 1) & ~(uintptr_t(huge) - 1);
      block = reinterpret_cast<void*>(aligned);
      madvise(block, (bytes + huge - 1) & ~(huge - 1), MADV_HUGEPAGE);
    }
  }
  if (block == MAP_FAILED) fail("mmap failed");
  uint8_t* image = static_cast<uint8_t*>(block);
  image[0] = uint8_t(4 | (width << 3));  // the image header: 4 bytes a pixel, width, height
  image[1] = uint8_t(width >> 5);
  image[2] = uint8_t(height);
  image[3] = uint8_t(height >> 8);
  return image;
}

// The first call's steps as jpgloadm takes them, each timed, in a fresh process.
int child_breakdown(const char* path, ImageMemory kind) {
  screen_open(640, 480, 32, 1, 0, 0);
  screen_text_grid(80, 30);
  loadjd();
  std::vector<unsigned char> jpeg = read_file(path);
  static JD_PROPERTIES p;
  uint8_t* image = nullptr;
  if (kind == ImageMemory::pretouched) {
    jdInit(&p);
    p.JPGBytes = jpeg.data();
    p.JPGSizeBytes = int32_t(jpeg.size());
    jdRead(&p, JD_BUFF_READPARAMS);
    image = image_create(p.JPGWidth, p.JPGHeight, 0, 0, 0);
    if (!image) fail("image_create failed");
    memset(image + 4, 0x55, size_t(p.JPGWidth) * p.JPGHeight * 4);
    jdFree(&p);
  }

  long faults0 = minor_faults();
  int64_t t0 = now_ns();
  jdInit(&p);
  int64_t t1 = now_ns();
  p.JPGBytes = jpeg.data();
  p.JPGSizeBytes = int32_t(jpeg.size());
  jdRead(&p, JD_BUFF_READPARAMS);
  const int32_t width = p.JPGWidth, height = p.JPGHeight;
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
  if (argc == 2) return child_first_call(argv[1]);
  if (argc == 4 && strcmp(argv[1], "--breakdown") == 0 && atoi(argv[3]) >= 0 && atoi(argv[3]) < 4)
    return child_breakdown(argv[2], ImageMemory(atoi(argv[3])));
  fprintf(stderr, "usage: jpgbench_first FILE | jpgbench_first --breakdown FILE 0..3\n");
  return 2;
}
