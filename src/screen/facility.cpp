// The screen facility's calls (screen.h) over the core and one backend. The facility's thread
// owns the window: it opens it, polls its events every 10 ms and shows the framebuffer when
// something was drawn or the window was exposed. Program threads only touch the framebuffer,
// under the lock.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "backend.h"
#include "core.h"
#include "images.h"
#include "screen.h"

namespace {

// Plain statics with trivial or harmless destructors: the process may exit while the facility's
// thread still runs, so nothing it touches is destroyed at exit. The thread is created with new
// and never lives in static storage as a joinable object.
std::mutex lock;
std::condition_variable started_signal;
std::thread* facility_thread = nullptr;
std::atomic<bool> stop_requested{false};
bool started = false;
std::string startup_error;

bool is_open = false;  // the window is up; drawing, text and keys work
bool dirty = false;    // the framebuffer changed since it was last shown
bool title_pending = false;  // `title` has not been given to the window yet
std::string& title = *new std::string;  // never destroyed: the thread may read it during exit
uint32_t* framebuffer = nullptr;
Canvas canvas;
KeyQueue keys;

constexpr auto refresh_period = std::chrono::milliseconds(10);
constexpr auto key_poll_period = std::chrono::milliseconds(50);

// Shows the framebuffer, and the title set since the last frame. The title goes to the window
// first: what was drawn after a title change never shows under the old title.
void show_frame() {
  int stride = 0;
  uint32_t* frame = backend_frame(&stride);
  bool retitle = false;
  std::string new_title;
  {
    std::lock_guard<std::mutex> hold(lock);
    dirty = false;
    if (frame && stride == canvas.width) {
      memcpy(frame, framebuffer, size_t(canvas.width) * size_t(canvas.height) * 4);
    } else if (frame) {
      for (int y = 0; y < canvas.height; y++)
        memcpy(frame + size_t(y) * size_t(stride), framebuffer + size_t(y) * size_t(canvas.width),
               size_t(canvas.width) * 4);
    }
    retitle = title_pending;
    title_pending = false;
    if (retitle) new_title = title;
  }
  if (retitle) backend_set_title(new_title);
  if (frame) backend_present();
}

void facility_main(int width, int height, std::string first_title) {
  std::string error = backend_open(width, height, first_title);
  {
    std::lock_guard<std::mutex> hold(lock);
    startup_error = error;
    started = true;
  }
  started_signal.notify_all();
  if (!error.empty()) return;

  bool show = true;
  auto next = std::chrono::steady_clock::now();
  while (!stop_requested.load()) {
    if (backend_poll()) show = true;
    {
      std::lock_guard<std::mutex> hold(lock);
      if (dirty || title_pending) show = true;
    }
    if (show) {
      show_frame();
      show = false;
    }
    // Sleep until the next tick rather than for a fixed time, so the period holds; after a
    // stall start counting again from now.
    auto now = std::chrono::steady_clock::now();
    next += refresh_period;
    if (next < now) next = now + refresh_period;
    std::this_thread::sleep_until(next);
  }
  backend_close();
}

int open_failure_code = 1;

[[noreturn]] void fail_open(const std::string& reason) {
  fprintf(stderr, "screen: cannot open the window: %s\n", reason.c_str());
  fflush(stderr);
  exit(open_failure_code);
}

}  // namespace

void screen_queue_key(int code) {
  std::lock_guard<std::mutex> hold(lock);
  key_queue_push(keys, code);
}

void screen_open_failure_code(int code) { open_failure_code = code; }

void screen_open(int width, int height, int depth, int pages, int flags, int rate) {
  (void)pages;
  (void)flags;
  (void)rate;
  if (facility_thread) return;
  if (width < 1 || height < 1 || width > 8192 || height > 8192)
    fail_open("a window of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is not supported");
  if (depth != 32) fail_open(std::to_string(depth) + "-bit pixels are not supported, only 32-bit");

  std::string path = platform_executable_path();
  std::string first_title = title_from_path(path.empty() ? std::string("screen") : path);

  {
    std::lock_guard<std::mutex> hold(lock);
    framebuffer = new uint32_t[size_t(width) * size_t(height)];
    canvas = Canvas{framebuffer, width, height, 0, 0, 0, 0, 0, 0};
    canvas_set_grid(canvas, width >= 8 ? width / 8 : 1, height >= 16 ? height / 16 : 1);
    keys.count = 0;
    dirty = true;
    title_pending = false;
    started = false;
    startup_error.clear();
  }
  stop_requested = false;
  facility_thread = new std::thread(facility_main, width, height, first_title);
  // The first image's memory, while the window opens: no image of the window's size pays for
  // fresh pages once the screen is open.
  image_memory_reserve(image_header_bytes + size_t(width) * size_t(height) * 4);

  std::unique_lock<std::mutex> hold(lock);
  started_signal.wait(hold, [] { return started; });
  if (!startup_error.empty()) {
    std::string reason = startup_error;
    hold.unlock();
    facility_thread->join();
    delete facility_thread;
    facility_thread = nullptr;
    fail_open(reason);
  }
  is_open = true;
}

void screen_close(void) {
  if (!facility_thread) return;
  {
    std::lock_guard<std::mutex> hold(lock);
    is_open = false;
  }
  stop_requested = true;
  facility_thread->join();
  delete facility_thread;
  facility_thread = nullptr;
  std::lock_guard<std::mutex> hold(lock);
  delete[] framebuffer;
  framebuffer = nullptr;
  canvas.pixels = nullptr;
}

void screen_end(int code) {
  screen_close();
  exit(code);
}

void screen_text_grid(int columns, int rows) {
  std::lock_guard<std::mutex> hold(lock);
  if (!is_open) return;
  if (canvas_set_grid(canvas, columns, rows)) dirty = true;
}

void screen_write(const char* bytes, size_t n) {
  if (!bytes) return;
  std::lock_guard<std::mutex> hold(lock);
  if (!is_open || n == 0) return;
  canvas_write(canvas, bytes, n);
  dirty = true;
}

void screen_locate(int column, int row) {
  std::lock_guard<std::mutex> hold(lock);
  if (!is_open) return;
  canvas_locate(canvas, column < 1 ? 0 : column - 1, row < 1 ? 0 : row - 1);
}

void screen_set_title(const char* text) {
  if (!text) return;
  std::lock_guard<std::mutex> hold(lock);
  if (!is_open) return;
  title = text;
  title_pending = true;
}

void screen_print(const char* text) {
  if (text) screen_write(text, strlen(text));
}

uint8_t* image_create(int width, int height, uint32_t fill, int depth, int flags) {
  (void)flags;
  if (depth != 0 && depth != 32) return nullptr;
  const size_t bytes = image_bytes(width, height);
  if (bytes == 0) return nullptr;
  uint8_t* image = image_memory_take(bytes);
  if (image == nullptr) return nullptr;
  image_write_header(image, width, height);
  // The block comes zeroed, so fill 0 costs no pass over the pixels.
  if (fill != 0) {
    uint32_t* pixels = reinterpret_cast<uint32_t*>(image + image_header_bytes);
    const size_t count = size_t(width) * size_t(height);
    for (size_t i = 0; i < count; i++) pixels[i] = fill;
  }
  return image;
}

void image_free(uint8_t* image) {
  if (image != nullptr) image_memory_give_back(image, image_bytes(image_width(image), image_height(image)));
}

void image_draw(int x, int y, const uint8_t* image) {
  if (!image) return;
  std::lock_guard<std::mutex> hold(lock);
  if (!is_open) return;
  canvas_draw_image(canvas, x, y, image);
  dirty = true;
}

namespace {

// Waits until a key is queued (or no window is open) and returns it, taken off the queue or not.
int await_key(bool take) {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(lock);
      if (!is_open) return -1;
      int code = take ? key_queue_take(keys) : key_queue_peek(keys);
      if (code >= 0) return code;
    }
    std::this_thread::sleep_for(key_poll_period);
  }
}

}  // namespace

int screen_wait_key(void) { return await_key(false); }

int screen_take_key(void) { return await_key(true); }

int screen_take_queued_key(void) {
  std::lock_guard<std::mutex> hold(lock);
  return is_open ? key_queue_take(keys) : -1;
}
