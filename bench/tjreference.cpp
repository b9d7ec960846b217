// The benchmark's reference decode: libjpeg-turbo's TurboJPEG straight to BGRA into a buffer
// touched before any timing.
#include <string>

#include "bench_util.h"
#include "jpgbench.h"

namespace bench {

void reference_open(Reference& ref, const std::vector<unsigned char>& jpeg) {
  ref.handle = tjInitDecompress();
  if (!ref.handle) fail("tjInitDecompress failed");
  int subsamp, colorspace;
  if (tjDecompressHeader3(ref.handle, jpeg.data(), (unsigned long)jpeg.size(), &ref.width,
                          &ref.height, &subsamp, &colorspace) != 0)
    fail(std::string("reference header: ") + tjGetErrorStr2(ref.handle));
  ref.out.assign(size_t(ref.width) * ref.height * 4, 0x55);
}

void reference_decode(Reference& ref, const std::vector<unsigned char>& jpeg) {
  if (tjDecompress2(ref.handle, jpeg.data(), (unsigned long)jpeg.size(), ref.out.data(), ref.width,
                    0, ref.height, TJPF_BGRA, 0) != 0)
    fail(std::string("reference decode: ") + tjGetErrorStr2(ref.handle));
}

}  // namespace bench
