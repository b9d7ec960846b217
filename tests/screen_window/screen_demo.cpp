// screen_demo EXIT_CODE: drives the screen facility for the window tests.
//
//   open 640 x 480                            prints "opened", then holds
//   80 x 30 grid, the pictures, the text      prints "drawn",  then holds
//   waits for a key, writes "key XXXX"        prints "key 0xXXXX", "shown", then holds
//   waits again (the key stays queued)        prints "again 0xXXXX", "exit N", ends with N
//
// A hold reads one line from stdin; once stdin has ended, holds pass at once.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "demo_content.h"
#include "screen.h"

static bool input_ended = false;
// Module-level, as the program keeps its picture: reachable to the end, never freed.
static uint8_t* picture;
static uint8_t* corner;

static void say(const char* text) {
  printf("%s\n", text);
  fflush(stdout);
}

static void hold() {
  char c;
  while (!input_ended) {
    if (read(0, &c, 1) != 1) input_ended = true;
    else if (c == '\n') return;
  }
}

int main(int argc, char** argv) {
  int code = argc > 1 ? atoi(argv[1]) : 0;
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // lines end in "\n", as the test reads them
#endif
  screen_open(640, 480, 32, 1, 0, 0);
  say("opened");
  hold();

  screen_text_grid(80, 30);
  picture = image_create(demo_picture_width, demo_picture_height, 0, 0, 0);
  corner = image_create(demo_corner_width, demo_corner_height, 0, 0, 0);
  if (!picture || !corner) {
    say("image_create failed");
    screen_end(99);
  }
  for (int y = 0; y < demo_picture_height; ++y)
    for (int x = 0; x < demo_picture_width; ++x) {
      uint32_t p = demo_picture_pixel(x, y);
      uint8_t* at = picture + 4 + 4 * (y * demo_picture_width + x);
      at[0] = uint8_t(p), at[1] = uint8_t(p >> 8), at[2] = uint8_t(p >> 16), at[3] = uint8_t(p >> 24);
    }
  for (int y = 0; y < demo_corner_height; ++y)
    for (int x = 0; x < demo_corner_width; ++x) {
      uint32_t p = demo_corner_pixel(x, y);
      uint8_t* at = corner + 4 + 4 * (y * demo_corner_width + x);
      at[0] = uint8_t(p), at[1] = uint8_t(p >> 8), at[2] = uint8_t(p >> 16), at[3] = uint8_t(p >> 24);
    }
  image_draw(0, 0, picture);
  image_draw(demo_corner_x, demo_corner_y, corner);
  std::string text = demo_text();
  screen_write(text.data(), text.size());
  say("drawn");
  hold();

  int key = screen_wait_key();
  char line[64];
  snprintf(line, sizeof line, "key 0x%04X", unsigned(key));
  say(line);
  snprintf(line, sizeof line, "key %04X", unsigned(key));
  screen_print(line);
  say("shown");
  hold();

  key = screen_wait_key();
  snprintf(line, sizeof line, "again 0x%04X", unsigned(key));
  say(line);
  snprintf(line, sizeof line, "exit %d", code);
  say(line);
  screen_end(code);
}
