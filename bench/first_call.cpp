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

#include "backend.h"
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
  create,      // jpgload_fit_image, as jpgloadm does (image_create)
  pages4k,     // a mapping in 4 KiB pages, populated inside the timed step
  hugepage,    // a mapping in 2 MiB pages, populated inside the timed step
  pretouched,  // image_create and every byte written before the timer: no page costs left
  warmed,      // pretouched, and one whole jpgloadm before the timer: no cold code or data left
  fresh4k,     // fresh 4 KiB pages, untouched: the decode faults them, as into a host's new buffer
};

// The first call's steps as jpgloadm takes them, each timed, in a fresh process.
int child_breakdown(const char* path, ImageMemory kind, int width, int height) {
  screen_open(640, 480, 32, 1, 0, 0);
  screen_text_grid(80, 30);
  loadjd();
  std::vector<unsigned char> jpeg = read_file(path);
  unsigned char* mem = jpeg.data();
  const int32_t size = int32_t(jpeg.size());
  const size_t pixel_count = size_t(width) * height;
  if (kind == ImageMemory::pretouched || kind == ImageMemory::warmed) {
    img = image_create(width, height, 0, 0, 0);
    if (!img) fail("image_create failed");
    memset(img + image_header_bytes, 0x55, pixel_count * 4);
    if (kind == ImageMemory::warmed && jpgloadm(mem, size) != 0) fail("warm-up decode failed");
  }

  long faults0 = minor_faults();
  int64_t t0 = now_ns();
  jpgload_init();
  int64_t t1 = now_ns();
  int32_t status = jpgload_params(mem, size);
  if (props.JPGWidth != width || props.JPGHeight != height)
    fail("the picture's size is not as given");
  int64_t t2 = now_ns();
  uint8_t* pixels = nullptr;
  const bool own_memory =
      kind == ImageMemory::pages4k || kind == ImageMemory::hugepage || kind == ImageMemory::fresh4k;
  if (own_memory) {
    const size_t bytes = image_header_bytes + pixel_count * 4;
    uint8_t* block = static_cast<uint8_t*>(kind == ImageMemory::pages4k    ? platform_map_pages(bytes)
                                           : kind == ImageMemory::hugepage ? platform_map_huge(bytes)
                                                                           : map_fresh(bytes, false));
    if (!block) fail("no image memory");
    pixels = block + image_header_bytes;  // only the pixels are used: no image header
  } else {
    status = jpgload_fit_image(status);
    if (status != 0) fail("jpgload_fit_image returned status " + std::to_string(status));
    pixels = img + image_header_bytes;
  }
  int64_t t3 = now_ns();
  status = jpgload_read(pixels);
  int64_t t4 = now_ns();
  if (own_memory) rgba_to_bgra_opaque(pixels, pixel_count);  // what rgbatobgra does to img's
  else rgbatobgra();
  int64_t t5 = now_ns();
  jpgload_free();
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
  set_time_limit(child_time_limit);
  if (argc == 2) return child_first_call(argv[1]);
  if (argc == 6 && strcmp(argv[1], "--breakdown") == 0 && atoi(argv[3]) >= 0 &&
      atoi(argv[3]) <= 5 && atoi(argv[4]) > 0 && atoi(argv[5]) > 0)
    return child_breakdown(argv[2], ImageMemory(atoi(argv[3])), atoi(argv[4]), atoi(argv[5]));
  fprintf(stderr,
          "usage: jpgbench_first FILE | jpgbench_first --breakdown FILE 0..5 WIDTH HEIGHT\n");
  return 2;
}
