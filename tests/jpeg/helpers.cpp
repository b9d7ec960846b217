#include "helpers.h"

#include <setjmp.h>
#include <stdio.h>

#include <fstream>
#include <stdexcept>

#include <jpeglib.h>

#include "jpgload.h"
#include "screen.h"

namespace {
struct error_trap {
  jpeg_error_mgr manager;
  jmp_buf back;
};
void trap_exit(j_common_ptr cinfo) { longjmp(reinterpret_cast<error_trap*>(cinfo->err)->back, 1); }
}  // namespace

Reference reference_decode(const std::vector<uint8_t>& jpeg) {
  Reference ref;
  jpeg_decompress_struct cinfo;
  error_trap trap;
  cinfo.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = trap_exit;
  if (setjmp(trap.back)) {
    jpeg_destroy_decompress(&cinfo);
    throw std::runtime_error("libjpeg cannot decode the reference picture");
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  ref.width = static_cast<int>(cinfo.output_width);
  ref.height = static_cast<int>(cinfo.output_height);
  ref.bgra.resize(static_cast<size_t>(ref.width) * ref.height * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = ref.bgra.data() + static_cast<size_t>(cinfo.output_scanline) * ref.width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return ref;
}

int jpgload_line(const std::string& text) {
  std::ifstream in(JPGLOAD_SOURCE);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number)
    if (line.find(text) != std::string::npos) return number;
  return 0;
}

std::string null_entry_report(int line) {
  return "\nAborting due to runtime error 7 (null pointer access) at line " + std::to_string(line) +
         " of jpgload()\n\n";
}

void open_screen_once() {
  static bool opened = false;
  if (!opened) screen_open(640, 480, 32, 1, 0, 0);
  opened = true;
}

void reset_img() {
  static auto* kept = new std::vector<uint8_t*>;  // never destroyed: still reachable at exit
  if (img != nullptr) kept->push_back(img);
  img = nullptr;
}
