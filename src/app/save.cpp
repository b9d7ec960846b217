#include "save.h"

#include <stdlib.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

#include "outfile.h"
#include "reference.h"
#include "screen.h"

std::string saved_path(const std::string& dir, const std::string& relative, int lib_index, int libraries,
                       bool difference) {
  std::string path = dir.empty() || dir.back() == '/' ? dir + relative : dir + "/" + relative;
  if (libraries > 1) path += "." + std::to_string(lib_index + 1);
  return path + (difference ? ".diff.png" : ".png");
}

std::vector<uint8_t> image_rgb(const uint8_t* image) { return frame_rgb(image_frame(image)); }

std::vector<uint8_t> frame_rgb(const Frame& frame) {
  std::vector<uint8_t> rgb;
  if (frame.data == nullptr) return rgb;
  const size_t count = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
  rgb.resize(count * 3);
  const uint8_t* bgra = frame.data;
  for (size_t i = 0; i < count; i++) {
    rgb[3 * i] = bgra[4 * i + 2];
    rgb[3 * i + 1] = bgra[4 * i + 1];
    rgb[3 * i + 2] = bgra[4 * i];
  }
  return rgb;
}

std::vector<uint8_t> difference_map(const uint8_t* image, const Reference& ref) {
  return difference_map(image_frame(image), ref);
}

std::vector<uint8_t> difference_map(const Frame& frame, const Reference& ref) {
  std::vector<uint8_t> map;
  if (frame.data == nullptr || !ref.ok || ref.channels != 4 || frame.width != ref.width || frame.height != ref.height)
    return map;
  const size_t count = static_cast<size_t>(ref.width) * static_cast<size_t>(ref.height);
  const uint8_t* got = frame.data;
  const uint8_t* want = ref.pixels.data();
  map.resize(count * 3);
  int largest = 0;
  for (size_t i = 0; i < count; i++)
    for (int c = 0; c < 3; c++) {
      const int d = abs(got[4 * i + 2 - c] - want[4 * i + 2 - c]);
      map[3 * i + c] = static_cast<uint8_t>(d);
      if (d > largest) largest = d;
    }
  if (largest > 0)
    for (uint8_t& v : map) v = static_cast<uint8_t>((v * 255 + largest / 2) / largest);
  return map;
}

namespace {
void append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<unsigned char>*>(context);
  const auto* bytes = static_cast<const unsigned char*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

std::string parent_folder(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && path[end - 1] != '/' && path[end - 1] != '\\') end--;
  return end > 1 ? path.substr(0, end - 1) : "";
}
}  // namespace

bool save_png(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb, std::string* reason) {
  std::vector<unsigned char> png;
  if (width < 1 || height < 1 || rgb.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3 ||
      width > (1 << 29) / 3 ||
      stbi_write_png_to_func(append, &png, width, height, 3, rgb.data(), width * 3) == 0) {
    *reason = "cannot make the PNG data";
    return false;
  }
  return make_folders(parent_folder(path), reason) && write_whole_file(path, png, reason);
}
