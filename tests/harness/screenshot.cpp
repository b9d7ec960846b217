// Exact screenshots of a window, PNG files and picture comparison.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <stdio.h>
#include <string.h>

#include <map>

#include "internal.h"

namespace harness {
namespace {

// libpng reports failure by longjmp: the jump lands here, with nothing of ours to restore.
bool write_png(png_structp png, png_infop info, FILE* file, const Screenshot& shot,
               png_bytep* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(shot.width), png_uint_32(shot.height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

std::map<WindowId, Geometry> client_areas;

}  // namespace

void set_client_area(WindowId window, const Geometry& area) {
  if (area.width > 0)
    client_areas[window] = area;
  else
    client_areas.erase(window);
}

Screenshot screenshot(XServer& server, WindowId window) {
  XWindowAttributes attrs;
  if (!attributes(server, window, &attrs))
    throw Error("screenshot: window " + hex(uint32_t(window)) + " is gone");
  if (attrs.map_state != IsViewable)
    throw Error("screenshot: window " + hex(uint32_t(window)) + " is not viewable");
  Geometry area{0, 0, attrs.width, attrs.height};
  auto client = client_areas.find(window);
  if (client != client_areas.end()) area = client->second;
  last_x_error = 0;
  XImage* image = XGetImage(server.conn, window, area.x, area.y, unsigned(area.width),
                            unsigned(area.height), AllPlanes, ZPixmap);
  XSync(server.conn, False);
  if (!image)
    throw Error("screenshot: XGetImage of window " + hex(uint32_t(window)) + " failed (X error " +
                std::to_string(last_x_error) + ")");
  bool plain = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
               image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
               image->blue_mask == 0xFF;
  if (!plain) {
    int bpp = image->bits_per_pixel;
    XDestroyImage(image);
    throw Error("screenshot: unexpected pixel layout (" + std::to_string(bpp) +
                " bits per pixel); the harness needs 32-bit LSBFirst 0xRRGGBB");
  }
  Screenshot shot;
  shot.width = image->width;
  shot.height = image->height;
  shot.pixels.resize(size_t(shot.width) * size_t(shot.height));
  for (int y = 0; y < shot.height; ++y) {
    const unsigned char* row = reinterpret_cast<unsigned char*>(image->data) +
                               size_t(y) * size_t(image->bytes_per_line);
    for (int x = 0; x < shot.width; ++x) {
      const unsigned char* p = row + 4 * x;
      shot.pixels[size_t(y) * size_t(shot.width) + size_t(x)] =
          uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    }
  }
  XDestroyImage(image);
  return shot;
}

void save_png(const Screenshot& shot, const std::string& path) {
  std::vector<std::vector<png_byte>> rows(size_t(shot.height));
  std::vector<png_bytep> row_pointers;
  for (int y = 0; y < shot.height; ++y) {
    std::vector<png_byte>& row = rows[size_t(y)];
    row.resize(size_t(shot.width) * 3);
    for (int x = 0; x < shot.width; ++x) {
      uint32_t p = shot.at(x, y);
      row[size_t(x) * 3] = png_byte(p >> 16);
      row[size_t(x) * 3 + 1] = png_byte(p >> 8);
      row[size_t(x) * 3 + 2] = png_byte(p);
    }
    row_pointers.push_back(row.data());
  }
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) throw Error("cannot write " + path + ": " + strerror(errno));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info && write_png(png, info, file, shot, row_pointers.data());
  png_destroy_write_struct(&png, &info);
  if (fclose(file) != 0) ok = false;
  if (!ok) throw Error("cannot write the PNG " + path);
}

std::vector<uint8_t> read_png_rgb(const std::string& path, int* width, int* height) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
  *width = int(image.width);
  *height = int(image.height);
  return rgb;
}

std::string first_difference(const Screenshot& got, const Screenshot& want) {
  if (got.width != want.width || got.height != want.height)
    return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + " vs " +
           std::to_string(want.width) + "x" + std::to_string(want.height);
  size_t differ = 0, first = 0;
  for (size_t i = 0; i < got.pixels.size(); ++i) {
    if (got.pixels[i] == want.pixels[i]) continue;
    if (differ++ == 0) first = i;
  }
  if (!differ) return "";
  int x = int(first % size_t(got.width)), y = int(first / size_t(got.width));
  return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + "): " + hex(got.pixels[first]) +
         " vs " + hex(want.pixels[first]) + " (" + std::to_string(differ) + " pixels differ)";
}

void wait_screenshot(XServer& server, WindowId window, const Screenshot& expected,
                     double timeout_s) {
  double deadline = now_s() + timeout_s;
  wait_viewable(server, window, timeout_s);
  for (;;) {
    std::string difference = first_difference(screenshot(server, window), expected);
    if (difference.empty()) return;
    if (now_s() > deadline)
      throw Error("the window did not show the expected picture within " +
                  seconds_text(timeout_s) + "; got vs expected: " + difference);
    sleep_ms(20);
  }
}
}  // namespace harness
