// The screen facility: one window with a 32-bit framebuffer, a text grid over it, images, and a
// key queue. The window lives on the facility's own thread, which shows new drawing within about
// 10 ms; every call below may come from any one program thread and takes the facility's lock.
//
// Pixels are 32-bit little-endian 0xAARRGGBB (bytes blue, green, red, alpha); the window ignores
// alpha.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Opens the window: width x height pixels of `depth` bits (only 32), titled with the executable's
// file name less directory and last extension; every pixel 0xFF000000. `pages`, `flags` and
// `rate` are accepted as the program passes them (1, 0, 0). When no window can be opened (no
// display, an unusable visual) it writes the reason to stderr and ends the process with code 1.
void screen_open(int width, int height, int depth, int pages, int flags, int rate);

// The code screen_open ends the process with when no window can be opened: 1 unless set.
void screen_open_failure_code(int code);

// Sets the text grid to columns x rows cells (80 x 30 gives 8 x 16 pixel cells), clears every
// pixel to 0xFF000000 and puts the cursor at the top-left cell.
void screen_text_grid(int columns, int rows);

// Moves the cursor to the cell at (column, row), counted from 1 at the top-left and clamped to
// the grid.
void screen_locate(int column, int row);

// Writes n bytes at the cursor: each byte's code page 437 glyph painted over its whole cell,
// white on black. CR goes to column 1, LF to column 1 of the next row; output wraps after the
// last column and, past the last row, scrolls the whole screen (pictures too) up one row.
void screen_write(const char* bytes, size_t n);
// screen_write of a NUL-terminated string.
void screen_print(const char* text);

// An image is a 4-byte header, then width x height pixels, rows from the top with no gap. The
// header: a little-endian 16-bit word holding the bytes per pixel in bits 0-2 and the width in
// bits 3-15, then the 16-bit little-endian height. These are the limits it can hold.
constexpr size_t image_header_bytes = 4;
constexpr int image_max_width = 8191;
constexpr int image_max_height = 65535;

// Creates an image of width x height pixels of `fill`. The block starts on a 16-byte boundary and
// stays until image_free. `depth` 0 means the screen's, 32 (the only one offered). It needs no
// open screen and never connects to a display. Null when width or height is below 1, the header
// cannot hold the size, or memory runs out.
// Images of 128 KiB and more come from memory the facility holds with its pages already in:
// screen_open fills in a block for an image of the window's size, and image_free zeroes an
// image's block and keeps it for the next image that fits (up to 128 MiB held). Only a larger
// image gets fresh memory, whose pages arrive as they are first written.
uint8_t* image_create(int width, int height, uint32_t fill, int depth, int flags);

// Gives back an image image_create made, found by its header, which must be as image_create
// wrote it; null does nothing. Zeroing a large image's block for reuse takes its time here. The image must not be drawn or read after this: image_draw has
// copied its pixels, so what the screen shows stays.
void image_free(uint8_t* image);

// Width, height and bytes per pixel stored in an image's header (0 for a null image).
inline int image_width(const uint8_t* image) {
  return image ? (image[0] | (image[1] << 8)) >> 3 : 0;
}
inline int image_height(const uint8_t* image) { return image ? image[2] | (image[3] << 8) : 0; }
inline int image_pixel_bytes(const uint8_t* image) { return image ? image[0] & 7 : 0; }

// Copies an image's pixels, all four bytes, with its top-left corner at (x, y), clipped to the
// screen at any offset: drawing a large image at (-x, -y) shows its part from (x, y) on. A null
// image, or no open screen, draws nothing.
void image_draw(int x, int y, const uint8_t* image);

// Waits, without time limit, until a key is queued, looking every 50 ms, and returns its code
// without taking it off the queue: the character's byte, or 0xFF | (scan code << 8) for an
// extended key; the window's close button queues 0x6BFF. Keys pressed since screen_open count.
int screen_wait_key(void);

// Waits as screen_wait_key does, then takes that key off the queue and returns it, so that the
// next call gives the key pressed after it. -1 when no window is open.
int screen_take_key(void);

// Takes the oldest queued key off the queue without waiting; -1 when none is queued or no window
// is open.
int screen_take_queued_key(void);

// The codes of the extended keys: 0xFF | (PC set-1 scan code << 8).
constexpr int extended_key(int scan_code) { return 0xFF | (scan_code << 8); }
constexpr int key_up = extended_key(0x48), key_down = extended_key(0x50);
constexpr int key_left = extended_key(0x4B), key_right = extended_key(0x4D);
constexpr int key_home = extended_key(0x47), key_end = extended_key(0x4F);
constexpr int key_page_up = extended_key(0x49), key_page_down = extended_key(0x51);
constexpr int key_insert = extended_key(0x52), key_delete = extended_key(0x53);
// F1 .. F10 are consecutive; F11 and F12 are not.
constexpr int key_f1 = extended_key(0x3B), key_f11 = extended_key(0x85), key_f12 = extended_key(0x86);
constexpr int key_f(int n) { return n <= 10 ? key_f1 + ((n - 1) << 8) : n == 11 ? key_f11 : key_f12; }
// What the window's close button queues (the window stays open).
constexpr int key_close_button = extended_key(0x6B);
// The Esc key's character.
constexpr int key_escape = 27;

// Sets the open window's title (UTF-8); it changes before any drawing done after the call is
// shown. Nothing happens when no window is open.
void screen_set_title(const char* title);

// Closes the window and stops the facility's thread; nothing happens when no window is open.
void screen_close(void);

// screen_close, then ends the process with `code`.
[[noreturn]] void screen_end(int code);
