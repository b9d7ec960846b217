#include "pixels.h"

#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PIXELS_X86 1
#endif

namespace {

void convert_scalar(uint8_t* p, size_t count) {
  for (size_t i = 0; i < count; ++i, p += 4) {
    const uint8_t red = p[0];
    p[0] = p[2];
    p[2] = red;
    p[3] = 0xFF;
  }
}

#ifdef PIXELS_X86
// Per 4-byte pixel: bytes 2, 1, 0 in the low three places; the fourth is set by the OR.
#define SWAP_RB_MASK 2, 1, 0, -1, 6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12, -1

__attribute__((target("ssse3"))) void convert_ssse3(uint8_t* p, size_t count) {
  const __m128i shuffle = _mm_setr_epi8(SWAP_RB_MASK);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  size_t i = 0;
  for (; i + 8 <= count; i += 8, p += 32) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    a = _mm_or_si128(_mm_shuffle_epi8(a, shuffle), alpha);
    b = _mm_or_si128(_mm_shuffle_epi8(b, shuffle), alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), b);
  }
  for (; i + 4 <= count; i += 4, p += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(_mm_shuffle_epi8(a, shuffle), alpha));
  }
  convert_scalar(p, count - i);
}

__attribute__((target("avx2"))) void convert_avx2(uint8_t* p, size_t count) {
  // vpshufb works within each 128-bit lane; the mask repeats per lane, which is all it needs.
  const __m256i shuffle = _mm256_setr_epi8(SWAP_RB_MASK, SWAP_RB_MASK);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  size_t i = 0;
  for (; i + 16 <= count; i += 16, p += 64) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    a = _mm256_or_si256(_mm256_shuffle_epi8(a, shuffle), alpha);
    b = _mm256_or_si256(_mm256_shuffle_epi8(b, shuffle), alpha);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), b);
  }
  for (; i + 8 <= count; i += 8, p += 32) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_or_si256(_mm256_shuffle_epi8(a, shuffle), alpha));
  }
  convert_scalar(p, count - i);
}
#endif

rgba_to_bgra_fn choose_convert() {
#ifdef PIXELS_X86
  __builtin_cpu_init();  // may run before the constructors that normally set this up
  if (__builtin_cpu_supports("avx2")) return convert_avx2;
  if (__builtin_cpu_supports("ssse3")) return convert_ssse3;
#endif
  return convert_scalar;
}

}  // namespace

void rgba_to_bgra_opaque(uint8_t* pixels, size_t count) {
  static const rgba_to_bgra_fn convert = choose_convert();
  convert(pixels, count);
}

rgba_to_bgra_fn rgba_to_bgra_path(const char* name) {
  const std::string path = name;
  if (path == "scalar") return convert_scalar;
#ifdef PIXELS_X86
  __builtin_cpu_init();
  if (path == "ssse3" && __builtin_cpu_supports("ssse3")) return convert_ssse3;
  if (path == "avx2" && __builtin_cpu_supports("avx2")) return convert_avx2;
#endif
  return nullptr;
}
