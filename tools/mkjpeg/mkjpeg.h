// mkjpeg: makes JPEG test pictures from generated content with libjpeg-turbo's encoder.
//
//   mkjpeg::Picture pic = mkjpeg::test_card(640, 480);
//   mkjpeg::EncodeOptions opt;             // baseline YCbCr 4:2:0, quality 85
//   std::vector<uint8_t> jpg = mkjpeg::encode_jpeg(pic, opt);
//
// Every function throws std::runtime_error on failure (bad options, encoder errors).
#ifndef MKJPEG_H
#define MKJPEG_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mkjpeg {

// Pixels row after row from the top, no padding. channels: 1 (grey), 3 (RGB) or 4 (CMYK, Adobe
// inverted: 255 means no ink).
struct Picture {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<uint8_t> pixels;
};

// The colour model stored in the file.
enum class FileColor {
  YCbCr,  // the usual colour JPEG
  RGB,    // RGB components, no colour transform
  Gray,   // one component
  CMYK,   // four components with an Adobe marker
  YCCK    // CMYK through the YCCK transform
};

// Sampling factors of one component, 1..4 each.
struct Factors {
  int h = 1;
  int v = 1;
};

struct EncodeOptions {
  int quality = 85;  // 1..100
  FileColor color = FileColor::YCbCr;
  // One entry per file component (h, v), or empty for the encoder's defaults: YCbCr 4:2:0
  // {{2,2},{1,1},{1,1}}, YCCK {{2,2},{1,1},{1,1},{2,2}}, every component 1x1 otherwise.
  std::vector<Factors> sampling;
  bool progressive = false;
  bool arithmetic = false;     // arithmetic instead of Huffman entropy coding
  int restart_interval = 0;    // in MCUs; 0 = no restart markers
  bool optimize_huffman = false;
  // Progressive with one scan per component, coefficient and bit: DC, then for each AC
  // coefficient a first scan at bit 9 and nine refinements (631 scans for a grey file).
  bool scan_per_coefficient_bit = false;
  // Huffman tables written by hand, used for every component, in the file's own form: how many
  // codes each length 1..16 has (16 counts), then the symbols in code order. Empty: the encoder's
  // tables. A picture that needs a symbol a table has no code for comes out corrupt (libjpeg-turbo's
  // encoder writes no code for it).
  std::vector<uint8_t> dc_counts, dc_symbols, ac_counts, ac_symbols;
};

// Common sampling presets for three components.
std::vector<Factors> sampling_444();
std::vector<Factors> sampling_422();
std::vector<Factors> sampling_420();
std::vector<Factors> sampling_440();
std::vector<Factors> sampling_411();
std::vector<Factors> sampling_410();

// Encodes pic. A 3-channel picture is taken as RGB and converted to the file's model (for CMYK
// and YCCK through K = max(R, G, B)); a 1-channel picture needs FileColor::Gray; a 4-channel
// one is taken as CMYK and needs FileColor::CMYK or YCCK.
std::vector<uint8_t> encode_jpeg(const Picture& pic, const EncodeOptions& opt);

// Generated content, all RGB (channels 3) unless said otherwise.
Picture solid(int width, int height, uint8_t r, uint8_t g, uint8_t b);
Picture gradient(int width, int height);            // red left to right, green top to bottom
Picture colour_bars(int width, int height);         // eight vertical bars: white .. black
Picture noise(int width, int height, uint32_t seed); // uniform random bytes
Picture test_card(int width, int height);           // bars, gradient, grey ramp, 32 px grid
// Photograph-like: broad colour gradients, a disc and a block of stripes with hard edges, fine
// texture and sensor-like noise, so that the entropy decoder and the IDCT see realistic work
// (about 1.7 bits a pixel at quality 85). The same picture for the same size every time.
Picture photo(int width, int height);
Picture to_gray(const Picture& rgb);                // Rec. 601 luma, channels 1
Picture to_cmyk(const Picture& rgb);                // Adobe inverted CMYK, channels 4

// Damage. Each returns a changed copy.
// The first floor(size * fraction) bytes, at least 2 and at most all of them.
std::vector<uint8_t> truncate_at(const std::vector<uint8_t>& jpg, double fraction);
// XORs `count` bytes of the first scan's entropy-coded data with pseudo-random non-zero
// values (never producing 0xFF, so no marker appears); the headers stay intact.
std::vector<uint8_t> corrupt_scan(const std::vector<uint8_t>& jpg, int count, uint32_t seed);
// Rewrites the first SOFn's precision byte (e.g. 12) / width and height.
std::vector<uint8_t> set_precision(const std::vector<uint8_t>& jpg, int bits);
std::vector<uint8_t> set_dimensions(const std::vector<uint8_t>& jpg, int width, int height);
// Bombs: small files that ask for much work. A copy of jpg whose last scan is repeated until
// the file holds `scans` scans (at least as many as it has); the repeats are refinements the
// decoder has already seen, so it warns and decodes them again.
std::vector<uint8_t> repeat_last_scan(const std::vector<uint8_t>& jpg, int scans);
// Byte offsets of every SOS marker of the file, up to EOI.
std::vector<size_t> scan_offsets(const std::vector<uint8_t>& jpg);

// Byte offset of the first marker with this code (0xC0 for SOF0, 0xDA for SOS...) among the
// segments from SOI up to the first SOS, or -1.
long find_marker(const std::vector<uint8_t>& jpg, uint8_t code);

// Named fixtures, the ones `mkjpeg NAME OUT.jpg` writes (`mkjpeg list` names them all), e.g.
// "card-640x480" and "card-1920x1080" (test cards, YCbCr 4:2:0, quality 85), "red-320x200-rgb",
// "truncated-half", "corrupt-scan", "many-scans"; "dc-sizes-..." pictures whose hand-written DC
// table lacks the sizes their absolute DC values need (one also without an end-of-block code); "bomb-..." files the decoder library refuses
// for the work they ask, "budget-inside-4096" and "budget-outside-4096" one scan either side of
// its budget, "flat-..." large flat pictures it must not refuse, "dc-wrap-2048x4096" whose DC
// predictor passes both ends of the int range, "junk-restart-LAYOUT-N-WHERE" 1920x1080 photos
// with N bytes before their first, middle or last restart marker. fixture() throws for an
// unknown name.
std::vector<std::string> fixture_names();
std::vector<uint8_t> fixture(const std::string& name);

// Seeds for a fuzzer, beside the fixtures: small valid sequential pictures of every layout a
// decoder may cut into bands (each sampling preset and a mixed one, grey, RGB, CMYK, YCCK), each
// Huffman- and arithmetic-coded, without restart markers, with one at every MCU row and with one
// every 3 MCUs; named "seed-LAYOUT-CODING-RESTARTS".
std::vector<std::pair<std::string, std::vector<uint8_t>>> layout_seeds();

}  // namespace mkjpeg

#endif
