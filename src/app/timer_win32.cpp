#include <windows.h>

#include "timer.h"

int64_t timer_counter_frequency() {
  LARGE_INTEGER frequency;
  return QueryPerformanceFrequency(&frequency) ? frequency.QuadPart : 0;
}

int64_t timer_counter() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}

uint32_t timer_tick_ms() { return GetTickCount(); }
