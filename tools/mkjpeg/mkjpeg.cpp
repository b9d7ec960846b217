#include "mkjpeg.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>

#include <jpeglib.h>

namespace mkjpeg {

namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void error_exit(j_common_ptr cinfo) {
  ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}

void output_message(j_common_ptr) {}

struct Encoded {
  unsigned char* data;
  unsigned long size;
  char message[JMSG_LENGTH_MAX];
};

// Plain data only between setjmp and longjmp: nothing here has a destructor to skip.
bool run_encoder(const Picture& pic, J_COLOR_SPACE in_space, J_COLOR_SPACE file_space,
                 const EncodeOptions& opt, Encoded* out) {
  jpeg_compress_struct c;
  ErrorManager err;
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = error_exit;
  err.pub.output_message = output_message;
  out->data = nullptr;
  out->size = 0;
  if (setjmp(err.jump)) {
    std::memcpy(out->message, err.message, sizeof err.message);
    jpeg_destroy_compress(&c);
    std::free(out->data);
    out->data = nullptr;
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &out->data, &out->size);
  c.image_width = static_cast<JDIMENSION>(pic.width);
  c.image_height = static_cast<JDIMENSION>(pic.height);
  c.input_components = pic.channels;
  c.in_color_space = in_space;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, file_space);
  jpeg_set_quality(&c, opt.quality, TRUE);
  if (!opt.sampling.empty()) {
    for (int i = 0; i < c.num_components; i++) {
      c.comp_info[i].h_samp_factor = opt.sampling[static_cast<size_t>(i)].h;
      c.comp_info[i].v_samp_factor = opt.sampling[static_cast<size_t>(i)].v;
    }
  }
  if (opt.progressive) jpeg_simple_progression(&c);
  if (opt.scan_per_coefficient_bit) {
    const int per_component = 1 + 63 * 10;
    const int total = per_component * c.num_components;
    jpeg_scan_info* scans = static_cast<jpeg_scan_info*>((*c.mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(&c), JPOOL_PERMANENT, sizeof(jpeg_scan_info) * static_cast<size_t>(total)));
    int n = 0;
    for (int comp = 0; comp < c.num_components; comp++) {
      scans[n++] = {1, {comp, 0, 0, 0}, 0, 0, 0, 0};
      for (int k = 1; k < 64; k++) {
        scans[n++] = {1, {comp, 0, 0, 0}, k, k, 0, 9};
        for (int al = 8; al >= 0; al--) scans[n++] = {1, {comp, 0, 0, 0}, k, k, al + 1, al};
      }
    }
    c.scan_info = scans;
    c.num_scans = n;
  }
  const struct {
    const std::vector<uint8_t>& counts;
    const std::vector<uint8_t>& symbols;
    JHUFF_TBL** tables;
  } hand[] = {{opt.dc_counts, opt.dc_symbols, c.dc_huff_tbl_ptrs}, {opt.ac_counts, opt.ac_symbols, c.ac_huff_tbl_ptrs}};
  for (const auto& h : hand) {
    if (h.counts.empty()) continue;
    for (int t = 0; t < 2; t++) {
      JHUFF_TBL* table = h.tables[t];
      std::memset(table->bits, 0, sizeof table->bits);
      for (size_t l = 0; l < 16 && l < h.counts.size(); l++) table->bits[l + 1] = h.counts[l];
      std::memset(table->huffval, 0, sizeof table->huffval);
      std::memcpy(table->huffval, h.symbols.data(), std::min(h.symbols.size(), sizeof table->huffval));
      table->sent_table = FALSE;
    }
  }
  c.arith_code = opt.arithmetic ? TRUE : FALSE;
  c.optimize_coding = opt.optimize_huffman ? TRUE : FALSE;
  c.restart_interval = static_cast<unsigned int>(opt.restart_interval);
  jpeg_start_compress(&c, TRUE);
  const size_t stride = static_cast<size_t>(pic.width) * static_cast<size_t>(pic.channels);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pic.pixels.data() + c.next_scanline * stride);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

uint32_t next_random(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

Picture blank(int width, int height, int channels) {
  if (width <= 0 || height <= 0) throw std::runtime_error("mkjpeg: picture size must be positive");
  Picture p;
  p.width = width;
  p.height = height;
  p.channels = channels;
  p.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) *
                      static_cast<size_t>(channels),
                  0);
  return p;
}

uint8_t* pixel(Picture& p, int x, int y) {
  return p.pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(p.width) +
                            static_cast<size_t>(x)) *
                               static_cast<size_t>(p.channels);
}

}  // namespace

std::vector<Factors> sampling_444() { return {{1, 1}, {1, 1}, {1, 1}}; }
std::vector<Factors> sampling_422() { return {{2, 1}, {1, 1}, {1, 1}}; }
std::vector<Factors> sampling_420() { return {{2, 2}, {1, 1}, {1, 1}}; }
std::vector<Factors> sampling_440() { return {{1, 2}, {1, 1}, {1, 1}}; }
std::vector<Factors> sampling_411() { return {{4, 1}, {1, 1}, {1, 1}}; }
std::vector<Factors> sampling_410() { return {{4, 2}, {1, 1}, {1, 1}}; }

std::vector<uint8_t> encode_jpeg(const Picture& pic, const EncodeOptions& opt) {
  if (pic.width <= 0 || pic.height <= 0 ||
      pic.pixels.size() != static_cast<size_t>(pic.width) * static_cast<size_t>(pic.height) *
                               static_cast<size_t>(pic.channels))
    throw std::runtime_error("mkjpeg: picture size does not match its pixels");
  J_COLOR_SPACE file_space = JCS_YCbCr;
  int file_components = 3;
  switch (opt.color) {
    case FileColor::YCbCr: file_space = JCS_YCbCr; break;
    case FileColor::RGB: file_space = JCS_RGB; break;
    case FileColor::Gray: file_space = JCS_GRAYSCALE; file_components = 1; break;
    case FileColor::CMYK: file_space = JCS_CMYK; file_components = 4; break;
    case FileColor::YCCK: file_space = JCS_YCCK; file_components = 4; break;
  }
  if (!opt.sampling.empty() && opt.sampling.size() != static_cast<size_t>(file_components))
    throw std::runtime_error("mkjpeg: one sampling entry per file component is needed");

  Picture converted;
  const Picture* src = &pic;
  J_COLOR_SPACE in_space = JCS_RGB;
  if (pic.channels == 1) {
    if (file_components != 1) throw std::runtime_error("mkjpeg: a grey picture makes a grey file");
    in_space = JCS_GRAYSCALE;
  } else if (pic.channels == 3) {
    if (file_components == 4) {
      converted = to_cmyk(pic);
      src = &converted;
      in_space = JCS_CMYK;
    }
  } else if (pic.channels == 4) {
    if (file_components != 4) throw std::runtime_error("mkjpeg: a CMYK picture makes a CMYK or YCCK file");
    in_space = JCS_CMYK;
  } else {
    throw std::runtime_error("mkjpeg: pictures have 1, 3 or 4 channels");
  }

  Encoded out;
  if (!run_encoder(*src, in_space, file_space, opt, &out))
    throw std::runtime_error(std::string("mkjpeg: encoder: ") + out.message);
  std::vector<uint8_t> result(out.data, out.data + out.size);
  std::free(out.data);
  return result;
}

Picture solid(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  Picture p = blank(width, height, 3);
  for (size_t i = 0; i < p.pixels.size(); i += 3) {
    p.pixels[i] = r;
    p.pixels[i + 1] = g;
    p.pixels[i + 2] = b;
  }
  return p;
}

Picture gradient(int width, int height) {
  Picture p = blank(width, height, 3);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      uint8_t* px = pixel(p, x, y);
      px[0] = static_cast<uint8_t>(width > 1 ? x * 255 / (width - 1) : 128);
      px[1] = static_cast<uint8_t>(height > 1 ? y * 255 / (height - 1) : 128);
      px[2] = static_cast<uint8_t>(255 - (px[0] + px[1]) / 2);
    }
  return p;
}

Picture colour_bars(int width, int height) {
  static const uint8_t bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                     {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
  Picture p = blank(width, height, 3);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) std::memcpy(pixel(p, x, y), bars[x * 8 / width], 3);
  return p;
}

Picture noise(int width, int height, uint32_t seed) {
  Picture p = blank(width, height, 3);
  uint32_t state = seed ? seed : 0x9e3779b9u;
  for (uint8_t& b : p.pixels) b = static_cast<uint8_t>(next_random(state) >> 24);
  return p;
}

Picture test_card(int width, int height) {
  Picture p = colour_bars(width, height);
  Picture g = gradient(width, height);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      uint8_t* px = pixel(p, x, y);
      if (y >= height / 2 && y < height * 3 / 4) std::memcpy(px, pixel(g, x, y), 3);
      if (y >= height * 3 / 4) {
        uint8_t v = static_cast<uint8_t>(width > 1 ? x * 255 / (width - 1) : 128);
        px[0] = px[1] = px[2] = v;
      }
      if (x % 32 == 0 || y % 32 == 0) px[0] = px[1] = px[2] = 255;
    }
  return p;
}

Picture photo(int width, int height) {
  Picture pic = blank(width, height, 3);
  uint32_t seed = 0x9E3779B9u ^ uint32_t(width * 7919 + height);
  auto grain = [&seed]() { return int(next_random(seed) % 25) - 12; };  // centred on 0, +-12
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      double u = double(x) / width, v = double(y) / height;
      double r = 40 + 170 * u, g = 60 + 140 * v, b = 200 - 150 * u * v;
      double dx = u - 0.35, dy = v - 0.45;
      if (dx * dx + dy * dy < 0.04) {  // a disc with a hard edge
        r = 230 - 60 * v;
        g = 120 + 50 * u;
        b = 50;
      }
      if (u > 0.6 && u < 0.9 && v > 0.15 && v < 0.5) {  // a block of fine stripes
        double s = 40 * std::sin(x * 0.9) * std::cos(y * 0.35);
        r += s;
        g += s;
        b += s;
      }
      double t = 12 * std::sin(x * 0.07 + y * 0.045) + 8 * std::sin(x * 0.23 - y * 0.17);
      uint8_t* p = pixel(pic, x, y);
      p[0] = (unsigned char)std::clamp(int(r + t) + grain(), 0, 255);
      p[1] = (unsigned char)std::clamp(int(g + t) + grain(), 0, 255);
      p[2] = (unsigned char)std::clamp(int(b - t) + grain(), 0, 255);
    }
  }
  return pic;
}

Picture to_gray(const Picture& rgb) {
  if (rgb.channels != 3) throw std::runtime_error("mkjpeg: to_gray needs an RGB picture");
  Picture p = blank(rgb.width, rgb.height, 1);
  for (size_t i = 0; i < p.pixels.size(); i++) {
    const uint8_t* s = &rgb.pixels[i * 3];
    p.pixels[i] = static_cast<uint8_t>((299 * s[0] + 587 * s[1] + 114 * s[2] + 500) / 1000);
  }
  return p;
}

Picture to_cmyk(const Picture& rgb) {
  if (rgb.channels != 3) throw std::runtime_error("mkjpeg: to_cmyk needs an RGB picture");
  Picture p = blank(rgb.width, rgb.height, 4);
  for (size_t i = 0; i < static_cast<size_t>(rgb.width) * static_cast<size_t>(rgb.height); i++) {
    const uint8_t* s = &rgb.pixels[i * 3];
    uint8_t* d = &p.pixels[i * 4];
    // Inverted values: the decoder's R = C * K / 255 brings the colour back.
    int k = std::max(s[0], std::max(s[1], s[2]));
    for (int c = 0; c < 3; c++) d[c] = static_cast<uint8_t>(k ? (s[c] * 255 + k / 2) / k : 0);
    d[3] = static_cast<uint8_t>(k);
  }
  return p;
}

long find_marker(const std::vector<uint8_t>& jpg, uint8_t code) {
  // Walks the marker segments from SOI; entropy-coded data only follows SOS, which ends the walk.
  size_t i = 2;
  if (jpg.size() < 4 || jpg[0] != 0xFF || jpg[1] != 0xD8) return -1;
  while (i + 4 <= jpg.size()) {
    if (jpg[i] != 0xFF) return -1;
    uint8_t m = jpg[i + 1];
    if (m == 0xFF) {
      i++;
      continue;
    }
    if (m == code) return static_cast<long>(i);
    if (m == 0xDA || m == 0xD9) return -1;
    size_t len = static_cast<size_t>(jpg[i + 2]) << 8 | jpg[i + 3];
    i += 2 + len;
  }
  return -1;
}

std::vector<size_t> scan_offsets(const std::vector<uint8_t>& jpg) {
  // Marker segments are skipped by their length, entropy-coded data up to the next 0xFF that is
  // neither a stuffed zero nor a restart marker.
  std::vector<size_t> offsets;
  size_t i = 2;
  bool in_scan = false;
  while (i + 1 < jpg.size()) {
    if (jpg[i] != 0xFF) {
      i++;
      continue;
    }
    const uint8_t m = jpg[i + 1];
    if (m == 0xFF || (in_scan && (m == 0x00 || (m >= 0xD0 && m <= 0xD7)))) {
      i += m == 0xFF ? 1 : 2;
      continue;
    }
    if (m == 0xD9 || i + 3 >= jpg.size()) break;
    in_scan = m == 0xDA;
    if (in_scan) offsets.push_back(i);
    i += 2 + (static_cast<size_t>(jpg[i + 2]) << 8 | jpg[i + 3]);
  }
  return offsets;
}

std::vector<uint8_t> repeat_last_scan(const std::vector<uint8_t>& jpg, int scans) {
  const std::vector<size_t> offsets = scan_offsets(jpg);
  if (offsets.empty() || jpg.size() < 2 || jpg[jpg.size() - 2] != 0xFF || jpg.back() != 0xD9)
    throw std::runtime_error("mkjpeg: repeat_last_scan: no scan before the end marker");
  if (static_cast<size_t>(scans) < offsets.size())
    throw std::runtime_error("mkjpeg: repeat_last_scan: the file has more scans already");
  const std::vector<uint8_t> last(jpg.begin() + static_cast<long>(offsets.back()), jpg.end() - 2);
  std::vector<uint8_t> out(jpg.begin(), jpg.end() - 2);
  for (size_t n = offsets.size(); n < static_cast<size_t>(scans); n++) out.insert(out.end(), last.begin(), last.end());
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

std::vector<uint8_t> truncate_at(const std::vector<uint8_t>& jpg, double fraction) {
  size_t n = static_cast<size_t>(static_cast<double>(jpg.size()) * fraction);
  if (n < 2) n = 2;
  if (n > jpg.size()) n = jpg.size();
  return std::vector<uint8_t>(jpg.begin(), jpg.begin() + static_cast<long>(n));
}

std::vector<uint8_t> corrupt_scan(const std::vector<uint8_t>& jpg, int count, uint32_t seed) {
  long sos = find_marker(jpg, 0xDA);
  if (sos < 0) throw std::runtime_error("mkjpeg: corrupt_scan: no SOS marker");
  size_t start = static_cast<size_t>(sos) + 2 + (static_cast<size_t>(jpg[sos + 2]) << 8 | jpg[sos + 3]);
  size_t end = start;
  while (end + 1 < jpg.size() && !(jpg[end] == 0xFF && jpg[end + 1] != 0 && (jpg[end + 1] < 0xD0 || jpg[end + 1] > 0xD7)))
    end++;
  if (end <= start + 2) throw std::runtime_error("mkjpeg: corrupt_scan: scan too short");
  std::vector<uint8_t> out = jpg;
  uint32_t state = seed ? seed : 12345u;
  for (int done = 0, tries = 0; done < count && tries < count * 100; tries++) {
    size_t at = start + next_random(state) % (end - start);
    if (out[at] == 0xFF || (at > start && out[at - 1] == 0xFF)) continue;
    uint8_t v = static_cast<uint8_t>(out[at] ^ (1 + next_random(state) % 255));
    if (v == 0xFF) continue;
    out[at] = v;
    done++;
  }
  return out;
}

namespace {
long find_sof(const std::vector<uint8_t>& jpg) {
  for (uint8_t code : {0xC0, 0xC1, 0xC2, 0xC3, 0xC9, 0xCA, 0xCB}) {
    long at = find_marker(jpg, code);
    if (at >= 0) return at;
  }
  throw std::runtime_error("mkjpeg: no SOF marker");
}
}  // namespace

std::vector<uint8_t> set_precision(const std::vector<uint8_t>& jpg, int bits) {
  std::vector<uint8_t> out = jpg;
  out[static_cast<size_t>(find_sof(jpg)) + 4] = static_cast<uint8_t>(bits);
  return out;
}

std::vector<uint8_t> set_dimensions(const std::vector<uint8_t>& jpg, int width, int height) {
  std::vector<uint8_t> out = jpg;
  size_t at = static_cast<size_t>(find_sof(jpg));
  out[at + 5] = static_cast<uint8_t>(height >> 8);
  out[at + 6] = static_cast<uint8_t>(height);
  out[at + 7] = static_cast<uint8_t>(width >> 8);
  out[at + 8] = static_cast<uint8_t>(width);
  return out;
}

namespace {

using Maker = std::function<std::vector<uint8_t>()>;

EncodeOptions with(std::vector<Factors> sampling) {
  EncodeOptions o;
  o.sampling = std::move(sampling);
  return o;
}

// A flat mid-grey picture, in a grey or a colour (4:2:0) file.
std::vector<uint8_t> flat(int width, int height, bool grey, bool progressive, bool arithmetic) {
  EncodeOptions o;
  o.progressive = progressive;
  o.arithmetic = arithmetic;
  o.optimize_huffman = !arithmetic;
  Picture p = solid(width, height, 90, 120, 200);
  if (grey) {
    p = to_gray(p);
    o.color = FileColor::Gray;
  }
  return encode_jpeg(p, o);
}

// The decoder library's work budget: scans x 8x8 blocks at most 128 a byte of the file.
bool within_budget(const std::vector<uint8_t>& jpg, uint64_t blocks) {
  return scan_offsets(jpg).size() * blocks <= uint64_t{128} * jpg.size();
}

// A flat grey 4096 x 4096 progressive file with its last scan repeated as often as the budget
// allows, and one more time when `outside`.
std::vector<uint8_t> budget_edge(bool outside) {
  const std::vector<uint8_t> base = flat(4096, 4096, true, true, false);
  const uint64_t blocks = 512 * 512;
  int scans = static_cast<int>(scan_offsets(base).size());
  while (within_budget(repeat_last_scan(base, scans + 1), blocks)) scans++;
  return repeat_last_scan(base, outside ? scans + 1 : scans);
}

// A checkerboard over slowly changing levels, so that every 8 x 8 block ends in a non-zero last
// coefficient and no block needs an end-of-block code; the DC values climb in small steps along
// the first MCU row to a level whose absolute DC value (about 600, size 10) the hand-written DC
// table below has no code for, and every difference after that is small. R = G = B, so the
// chroma of a colour file is flat.
std::vector<uint8_t> dc_sizes_missing(bool colour, bool end_of_block) {
  const int size = 256;
  Picture p = blank(size, size, colour ? 3 : 1);
  for (int y = 0; y < size; y++)
    for (int x = 0; x < size; x++) {
      const int bx = x / 8, by = y / 8;
      // The ramp runs along the first MCU row in coding order: block by block in a grey file,
      // MCU by MCU (2 x 2 luminance blocks) in a 4:2:0 one.
      const int level = !colour ? (by == 0 ? 129 + 74 * bx / 31 : 203 - by % 4)
                                : (by < 2 ? 129 + 74 * (bx / 2) / 15 : 203 - by % 4);
      const int v = level + ((x + y) % 2 ? -24 : 24);
      uint8_t* px = pixel(p, x, y);
      for (int ch = 0; ch < p.channels; ch++) px[ch] = static_cast<uint8_t>(v);
    }
  EncodeOptions o;
  o.quality = 100;
  o.color = colour ? FileColor::YCbCr : FileColor::Gray;
  // DC: sizes 0 to 6, three bits each. AC: every run/size and ZRL, eight bits each, with or
  // without the end-of-block code 0x00.
  o.dc_counts.assign(16, 0);
  o.dc_counts[2] = 7;
  o.dc_symbols = {0, 1, 2, 3, 4, 5, 6};
  if (end_of_block) o.ac_symbols.push_back(0x00);
  for (int run = 0; run < 16; run++)
    for (int bits = 1; bits <= 10; bits++) o.ac_symbols.push_back(static_cast<uint8_t>(run << 4 | bits));
  o.ac_symbols.push_back(0xF0);
  o.ac_counts.assign(16, 0);
  o.ac_counts[7] = static_cast<uint8_t>(o.ac_symbols.size());
  return encode_jpeg(p, o);
}

// A 2048 x 4096 grey file written code by code, whose DC predictor climbs (every block of the
// first 256 MCU rows adds 32767) to INT_MAX - 1000 at the start of row 257, and then passes the
// ends of the int range: every later row's first block adds 32767, and row 257's second block
// brings row 258 to start at INT_MIN exactly. The engine keeps 16 bits of each DC value, so the
// picture decodes (to stripes). Tables: DC sizes 0 ("0") and 15 ("10"), AC end-of-block ("0"),
// quantisation 1.
std::vector<uint8_t> dc_wrap() {
  const int width = 2048, height = 4096, per_row = width / 8, rows = height / 8;
  std::vector<uint8_t> f = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  f.insert(f.end(), 64, 1);
  const uint8_t frame[] = {0xFF, 0xC0, 0x00, 0x0B, 0x08, height >> 8, height & 0xFF, width >> 8, width & 0xFF,
                           0x01, 0x01, 0x11, 0x00};
  f.insert(f.end(), frame, frame + sizeof frame);
  const uint8_t dc[] = {0xFF, 0xC4, 0x00, 0x15, 0x00, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x0F};
  f.insert(f.end(), dc, dc + sizeof dc);
  const uint8_t ac[] = {0xFF, 0xC4, 0x00, 0x14, 0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
  f.insert(f.end(), ac, ac + sizeof ac);
  const uint8_t scan[] = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
  f.insert(f.end(), scan, scan + sizeof scan);
  uint64_t acc = 0;
  int pending = 0;
  auto put = [&](uint32_t bits, int length) {
    acc = acc << length | (bits & ((uint32_t{1} << length) - 1));
    pending += length;
    while (pending >= 8) {
      const uint8_t b = static_cast<uint8_t>(acc >> (pending - 8));
      f.push_back(b);
      if (b == 0xFF) f.push_back(0x00);
      pending -= 8;
    }
  };
  auto block = [&](int diff) {
    if (diff == 0) {
      put(0, 1);
    } else {
      put(2, 2);
      put(static_cast<uint32_t>(diff > 0 ? diff : diff + 32767), 15);
    }
    put(0, 1);  // end of block
  };
  for (int r = 0; r < rows; r++)
    for (int b = 0; b < per_row; b++) {
      int diff = 0;
      if (r < 256 || b == 0) diff = 32767;
      if (r == 256 && b == 1) diff = 31768;           // row 257 starts at INT_MAX - 1000
      if (r == 256 && b > 1) diff = 0;
      if (r == 257 && b == 1) diff = -31766;          // row 258 at INT_MIN
      block(diff);
    }
  if (pending > 0) put(0x7F, 8 - pending);
  f.push_back(0xFF);
  f.push_back(0xD9);
  return f;
}

// A 1920 x 1080 photo with a restart marker every MCU row ("gray", "444" or "420") and `junk`
// bytes (none 0xFF) before its first, middle or last restart marker (where 0, 1, 2).
std::vector<uint8_t> junk_before_restart(const std::string& layout, int junk, int where) {
  Picture p = photo(1920, 1080);
  EncodeOptions o;
  int mcu_width = 16;
  if (layout == "gray") {
    p = to_gray(p);
    o.color = FileColor::Gray;
    mcu_width = 8;
  } else if (layout == "444") {
    o.sampling = sampling_444();
    mcu_width = 8;
  }
  o.restart_interval = (1920 + mcu_width - 1) / mcu_width;
  std::vector<uint8_t> j = encode_jpeg(p, o);
  const size_t sos = scan_offsets(j).at(0);
  std::vector<size_t> markers;
  for (size_t i = sos + 2 + ((size_t{j[sos + 2]} << 8) | j[sos + 3]); i + 1 < j.size(); i++)
    if (j[i] == 0xFF && j[i + 1] >= 0xD0 && j[i + 1] <= 0xD7) markers.push_back(i);
  const size_t at = markers.at(where == 0 ? 0 : where == 1 ? markers.size() / 2 : markers.size() - 1);
  const uint8_t bytes[3] = {0x5A, 0x3C, 0x96};
  j.insert(j.begin() + static_cast<long>(at), bytes, bytes + junk);
  return j;
}

const std::vector<std::pair<std::string, Maker>>& fixtures() {
  static const std::vector<std::pair<std::string, Maker>> list = [] {
    std::vector<std::pair<std::string, Maker>> l;
    auto card = [](int w, int h, EncodeOptions o) { return encode_jpeg(test_card(w, h), o); };
    l.push_back({"card-640x480", [=] { return card(640, 480, EncodeOptions()); }});
    l.push_back({"card-1920x1080", [=] { return card(1920, 1080, EncodeOptions()); }});
    l.push_back({"card-320x200", [=] { return card(320, 200, EncodeOptions()); }});
    l.push_back({"card-800x600", [=] { return card(800, 600, EncodeOptions()); }});
    // A restart marker at each MCU row: the picture the library cuts into the most bands.
    l.push_back({"restart-3000x2000", [=] {
                   EncodeOptions o;
                   o.restart_interval = (3000 + 15) / 16;
                   return card(3000, 2000, o);
                 }});
    l.push_back({"s444-96x64", [=] { return card(96, 64, with(sampling_444())); }});
    l.push_back({"s422-96x64", [=] { return card(96, 64, with(sampling_422())); }});
    l.push_back({"s440-96x64", [=] { return card(96, 64, with(sampling_440())); }});
    l.push_back({"s411-96x64", [=] { return card(96, 64, with(sampling_411())); }});
    l.push_back({"s410-96x64", [=] { return card(96, 64, with(sampling_410())); }});
    l.push_back({"s311-99x61", [=] { return card(99, 61, with({{3, 1}, {1, 1}, {1, 1}})); }});
    l.push_back({"mixed-101x67", [=] { return card(101, 67, with({{2, 2}, {2, 1}, {1, 2}})); }});
    l.push_back({"progressive-96x64", [=] {
                   EncodeOptions o;
                   o.progressive = true;
                   return card(96, 64, o);
                 }});
    l.push_back({"arith-96x64", [=] {
                   EncodeOptions o;
                   o.arithmetic = true;
                   return card(96, 64, o);
                 }});
    l.push_back({"arith-progressive-96x64", [=] {
                   EncodeOptions o;
                   o.arithmetic = true;
                   o.progressive = true;
                   return card(96, 64, o);
                 }});
    l.push_back({"restart-96x64", [=] {
                   EncodeOptions o;
                   o.restart_interval = 2;
                   return card(96, 64, o);
                 }});
    l.push_back({"gray-96x64", [=] {
                   EncodeOptions o;
                   o.color = FileColor::Gray;
                   return card(96, 64, o);
                 }});
    l.push_back({"rgb-96x64", [=] {
                   EncodeOptions o;
                   o.color = FileColor::RGB;
                   return card(96, 64, o);
                 }});
    l.push_back({"cmyk-96x64", [=] {
                   EncodeOptions o;
                   o.color = FileColor::CMYK;
                   return card(96, 64, o);
                 }});
    l.push_back({"ycck-96x64", [=] {
                   EncodeOptions o;
                   o.color = FileColor::YCCK;
                   return card(96, 64, o);
                 }});
    l.push_back({"tiny-1x1", [=] { return card(1, 1, EncodeOptions()); }});
    l.push_back({"odd-17x9", [=] { return card(17, 9, EncodeOptions()); }});
    l.push_back({"tall-1x1000", [=] { return card(1, 1000, EncodeOptions()); }});
    l.push_back({"red-320x200-rgb", [=] {
                   EncodeOptions o;
                   o.color = FileColor::RGB;
                   return encode_jpeg(solid(320, 200, 255, 0, 0), o);
                 }});
    l.push_back({"red-320x200", [=] { return encode_jpeg(solid(320, 200, 255, 0, 0), EncodeOptions()); }});
    l.push_back({"noise-64x64", [=] { return encode_jpeg(noise(64, 64, 7), EncodeOptions()); }});
    l.push_back({"truncated-half", [=] { return truncate_at(card(320, 200, EncodeOptions()), 0.5); }});
    l.push_back({"truncated-progressive", [=] {
                   EncodeOptions o;
                   o.progressive = true;
                   return truncate_at(card(320, 200, o), 0.6);
                 }});
    l.push_back({"corrupt-restart", [=] {
                   EncodeOptions o;
                   o.restart_interval = 4;
                   return corrupt_scan(card(320, 200, o), 10, 5);
                 }});
    l.push_back({"sof-after-scan", [=] {
                   // A second frame header where the end marker belongs: the picture is whole,
                   // the engine fails only after its last row.
                   std::vector<uint8_t> j = card(96, 64, EncodeOptions());
                   const size_t sof = static_cast<size_t>(find_marker(j, 0xC0));
                   const size_t len = 2 + (static_cast<size_t>(j[sof + 2]) << 8 | j[sof + 3]);
                   std::vector<uint8_t> frame(j.begin() + static_cast<long>(sof), j.begin() + static_cast<long>(sof + len));
                   j.insert(j.end() - 2, frame.begin(), frame.end());
                   return j;
                 }});
    l.push_back({"truncated-header", [=] {
                   std::vector<uint8_t> j = card(96, 64, EncodeOptions());
                   return truncate_at(j, static_cast<double>(find_marker(j, 0xDA)) / static_cast<double>(j.size()));
                 }});
    l.push_back({"corrupt-scan", [=] { return corrupt_scan(card(320, 200, EncodeOptions()), 20, 99); }});
    l.push_back({"precision12", [=] { return set_precision(card(17, 9, EncodeOptions()), 12); }});
    l.push_back({"huge-65500x65500", [=] { return set_dimensions(card(16, 16, EncodeOptions()), 65500, 65500); }});
    l.push_back({"many-scans", [=] {
                   EncodeOptions o;
                   o.color = FileColor::Gray;
                   o.scan_per_coefficient_bit = true;
                   return card(16, 16, o);
                 }});
    // Files that ask for much more work than their size accounts for, and large pictures the
    // decoder library must still decode.
    l.push_back({"bomb-huffman-4096-500", [] { return repeat_last_scan(flat(4096, 4096, true, true, false), 500); }});
    l.push_back({"bomb-arith-4096-500", [] { return repeat_last_scan(flat(4096, 4096, true, true, true), 500); }});
    l.push_back({"bomb-claims-8191x32768", [=] { return set_dimensions(card(320, 200, EncodeOptions()), 8191, 32768); }});
    l.push_back({"bomb-arith-claims-16384x16384", [] { return set_dimensions(flat(64, 64, true, false, true), 16384, 16384); }});
    l.push_back({"bomb-arith-flat-4096", [] { return flat(4096, 4096, false, false, true); }});
    l.push_back({"budget-inside-4096", [] { return budget_edge(false); }});
    l.push_back({"budget-outside-4096", [] { return budget_edge(true); }});
    l.push_back({"scan-markers-in-comment", [=] {
                   // 600 SOS marker codes inside a COM segment: the scan count must skip them.
                   std::vector<uint8_t> j = card(96, 64, EncodeOptions());
                   std::vector<uint8_t> com = {0xFF, 0xFE, 0x04, 0xB2};
                   for (int i = 0; i < 600; i++) com.insert(com.end(), {0xFF, 0xDA});
                   j.insert(j.begin() + 2, com.begin(), com.end());
                   return j;
                 }});
    l.push_back({"flat-progressive-4096", [] { return flat(4096, 4096, false, true, false); }});
    l.push_back({"flat-gray-1000", [] { return flat(1000, 1000, true, false, false); }});
    l.push_back({"flat-arith-1024", [] { return flat(1024, 1024, false, false, true); }});
    l.push_back({"flat-arith-progressive-4096", [] { return flat(4096, 4096, false, true, true); }});
    l.push_back({"progressive-1920x1080", [=] {
                   EncodeOptions o;
                   o.progressive = true;
                   return card(1920, 1080, o);
                 }});
    l.push_back({"restart-1920x1080", [=] {  // a marker every MCU row: 120 MCUs of 16 x 16
                   EncodeOptions o;
                   o.restart_interval = 120;
                   return card(1920, 1080, o);
                 }});
    l.push_back({"truncated-progressive-1920x1080", [=] {
                   EncodeOptions o;
                   o.progressive = true;
                   return truncate_at(card(1920, 1080, o), 0.4);
                 }});
    l.push_back({"junk-after-scan-640x480", [=] {
                   // Two bytes between the scan's last byte and the end marker.
                   std::vector<uint8_t> j = card(640, 480, EncodeOptions());
                   j.insert(j.end() - 2, {0x12, 0x34});
                   return j;
                 }});
    l.push_back({"dc-wrap-2048x4096", [] { return dc_wrap(); }});
    for (const char* layout : {"gray", "444", "420"})
      for (int junk = 1; junk <= 3; junk++)
        for (int where = 0; where < 3; where++) {
          const char* place[] = {"first", "middle", "last"};
          const std::string name = std::string("junk-restart-") + layout + "-" + std::to_string(junk) + "-" + place[where];
          const std::string kind = layout;
          l.push_back({name, [=] { return junk_before_restart(kind, junk, where); }});
        }
    l.push_back({"dc-sizes-gray-256x256", [] { return dc_sizes_missing(false, true); }});
    l.push_back({"dc-sizes-420-256x256", [] { return dc_sizes_missing(true, true); }});
    l.push_back({"dc-sizes-no-eob-256x256", [] { return dc_sizes_missing(false, false); }});
    l.push_back({"not-jpeg", [] {
                   const char text[] = "P6\n2 2\n255\nnot a JPEG file at all";
                   return std::vector<uint8_t>(text, text + sizeof text - 1);
                 }});
    return l;
  }();
  return list;
}

}  // namespace

std::vector<std::string> fixture_names() {
  std::vector<std::string> names;
  for (const auto& f : fixtures()) names.push_back(f.first);
  return names;
}

std::vector<uint8_t> fixture(const std::string& name) {
  for (const auto& f : fixtures())
    if (f.first == name) return f.second();
  throw std::runtime_error("mkjpeg: no fixture named " + name);
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> layout_seeds() {
  const struct {
    const char* name;
    FileColor color;
    std::vector<Factors> sampling;
  } layouts[] = {
      {"444", FileColor::YCbCr, sampling_444()}, {"422", FileColor::YCbCr, sampling_422()},
      {"420", FileColor::YCbCr, sampling_420()}, {"440", FileColor::YCbCr, sampling_440()},
      {"411", FileColor::YCbCr, sampling_411()}, {"410", FileColor::YCbCr, sampling_410()},
      {"mixed", FileColor::YCbCr, {{2, 2}, {2, 1}, {1, 2}}},
      {"gray", FileColor::Gray, {}},           {"rgb", FileColor::RGB, {}},
      {"cmyk", FileColor::CMYK, {}},           {"ycck", FileColor::YCCK, {}},
  };
  constexpr int kWidth = 64, kHeight = 48;
  const Picture card = test_card(kWidth, kHeight);
  const Picture grey = to_gray(card);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
  for (const auto& l : layouts) {
    // The encoder's defaults subsample YCbCr and YCCK 2 x 2.
    const bool subsampled = l.color == FileColor::YCbCr || l.color == FileColor::YCCK;
    int max_h = l.sampling.empty() && subsampled ? 2 : 1;
    for (const Factors& f : l.sampling) max_h = std::max(max_h, f.h);
    const int mcus_per_row = (kWidth + 8 * max_h - 1) / (8 * max_h);
    for (const bool arithmetic : {false, true}) {
      for (const int restart : {0, mcus_per_row, 3}) {
        EncodeOptions o;
        o.color = l.color;
        o.sampling = l.sampling;
        o.arithmetic = arithmetic;
        o.restart_interval = restart;
        const char* spacing = restart == 0 ? "-norst" : restart == mcus_per_row ? "-rstrow" : "-rst3";
        const std::string name =
            std::string("seed-") + l.name + (arithmetic ? "-arith" : "-huffman") + spacing;
        seeds.emplace_back(name, encode_jpeg(l.color == FileColor::Gray ? grey : card, o));
      }
    }
  }
  return seeds;
}

}  // namespace mkjpeg
