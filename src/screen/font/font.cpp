#include "font.h"

const unsigned char font8x16[256][16] = {
#include "font8x16.inc"
};
