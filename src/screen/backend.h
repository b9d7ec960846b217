// The seam between the screen facility and one platform's window. The backend_ functions are
// called only from the facility's own thread, in the order open, then any number of poll /
// frame / present / set_title, then close (only after a successful open).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "screen.h"

// Creates and maps the window (width x height client area, `title`) and returns once it is ready
// to show a frame. Returns an empty string on success, else the reason it failed.
std::string backend_open(int width, int height, const std::string& title);

// Handles every pending window event, queuing keys through screen_queue_key. Returns true when
// the window needs its contents shown again (exposed).
bool backend_poll();

// Where the next frame goes: width x height pixels, rows `*stride` pixels apart, safe to write
// (the previous frame has been taken by the window system). Null when frames are not shown.
uint32_t* backend_frame(int* stride);

// Shows the frame written through backend_frame.
void backend_present();

// Sets the window's title (UTF-8).
void backend_set_title(const std::string& title);

// Destroys the window and lets go of the window system.
void backend_close();

// Queues a key for screen_wait_key and screen_take_key; takes the facility's lock.
void screen_queue_key(int code);

// Platform services the facility needs besides the window (one implementation per platform).

// The running executable's path, or an empty string when it cannot be found.
std::string platform_executable_path();

// A small zeroed block of `bytes` from the heap on a 16-byte boundary, or null; given back with
// platform_heap_free.
void* platform_heap_block(size_t bytes);
void platform_heap_free(void* block);

// Anonymous memory for at least `bytes`, in whole pages on a page boundary, all zero, or null;
// `*length` gets what platform_unmap takes. With `populate` every page is faulted in now;
// without, nothing is touched and each page arrives when it is first written.
void* platform_map(size_t bytes, bool populate, size_t* length);
void platform_unmap(void* block, size_t length);

// Fresh anonymous memory with its zeroed pages filled in by the kernel now, or null: in 4 KiB
// pages, or on a 2 MiB boundary in transparent huge pages. For the benchmark, which times each
// against the image's own memory at any size.
void* platform_map_pages(size_t bytes);
void* platform_map_huge(size_t bytes);
