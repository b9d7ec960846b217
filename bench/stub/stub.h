// Stand-ins for the program's decode, the screen and the JPEG maker, used until they land.
#pragma once
#include <stdint.h>
#include <stddef.h>
#include <vector>
extern uint8_t* img;
void loadjd();
int32_t jpgloadm(unsigned char*& mem, int32_t& size);
void rgbatobgra();
void screen_open(int width, int height, int depth, int pages, int flags, int rate);
void screen_text_grid(int columns, int rows);
void screen_close();
std::vector<unsigned char> stub_encode(const unsigned char* rgb, int width, int height, int quality);
