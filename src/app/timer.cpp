#include "timer.h"

namespace {

bool asked = false;
double factor = 0;  // seconds per counter tick; 0 when there is no counter

}  // namespace

double timer_seconds() {
  if (!asked) {
    int64_t frequency = timer_counter_frequency();
    if (frequency > 0) factor = 1.0 / static_cast<double>(frequency);
    asked = true;
  }
  if (factor != 0) return static_cast<double>(timer_counter()) * factor;
  return static_cast<double>(timer_tick_ms()) * 0.001;
}

double timer_factor() { return factor; }
