// Binds libjdec10.so the way the program does and reports what it got, one key=value a line:
//   jpeg_probe [--press-key] [FILE | --empty]
// bound=XXXXXX (1 or 0 for jdInit, jdFree, jdRead, jdWrite, jdGetLibVersion, jdErrorStr),
// version=..., then for a picture status=N, image=WxH, digest=HEX (of img's pixels),
// first=0xAARRGGBB, and free_calls=N when the library exports jdfree_calls.
// --press-key queues a key first, so that a missing library's key wait ends at once.
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "headless/headless.h"
#include "jpgload.h"
#include "probe.h"
#include "screen.h"

int main(int argc, char** argv) {
  int arg = 1;
  screen_open(640, 480, 32, 1, 0, 0);
  if (arg < argc && strcmp(argv[arg], "--press-key") == 0) {
    headless_press_key(' ');
    ++arg;
  }
  loadjd();
  const bool bound[] = {jdInit != nullptr, jdFree != nullptr, jdRead != nullptr,
                        jdWrite != nullptr, jdGetLibVersion != nullptr, jdErrorStr != nullptr};
  printf("bound=");
  for (bool b : bound) printf("%d", b ? 1 : 0);
  printf("\nversion=%s\n", jdGetLibVersion != nullptr ? jdGetLibVersion() : "-");
  fflush(stdout);

  if (arg < argc) {
    std::vector<unsigned char> data;
    if (strcmp(argv[arg], "--empty") != 0) {
      std::ifstream in(argv[arg], std::ios::binary);
      if (!in) {
        fprintf(stderr, "jpeg_probe: cannot read %s\n", argv[arg]);
        return 2;
      }
      data.assign(std::istreambuf_iterator<char>(in), {});
    }
    unsigned char* mem = data.data();
    const int32_t size = static_cast<int32_t>(data.size());
    const int32_t status = jpgloadm(mem, size);
    printf("status=%d\nimage=%dx%d\n", status, image_width(img), image_height(img));
    if (img != nullptr) {
      const size_t bytes = static_cast<size_t>(image_width(img)) * image_height(img) * 4;
      uint32_t first;
      memcpy(&first, img + image_header_bytes, 4);
      printf("digest=%016llx\nfirst=0x%08X\n", static_cast<unsigned long long>(pixel_digest(img + image_header_bytes, bytes)), first);
    }
  }
  if (const int* calls = static_cast<const int*>(dlsym(hjd, "jdfree_calls"))) printf("free_calls=%d\n", *calls);
  return 0;
}
