// The seconds timer. Only differences of readings mean anything.
#pragma once

#include <stdint.h>

// Seconds on the high-resolution counter: counter x (1.0 / frequency), the factor computed at the
// first reading and kept; the millisecond tick x 0.001 when there is no counter.
double timer_seconds();

// The stored factor (0 before the first reading, and when there is no counter).
double timer_factor();

// The platform's side, one file per platform.
// Ticks a second of the high-resolution counter, or 0 when there is none.
int64_t timer_counter_frequency();
// The counter's current value.
int64_t timer_counter();
// Milliseconds since some fixed moment, wrapping at 2^32.
uint32_t timer_tick_ms();

// The CPU time of the whole process so far, every thread's user and system time, in seconds.
double process_cpu_seconds();
