#include <gtest/gtest.h>

#include "timer.h"

namespace {

TEST(Timer, ReadingIsCounterTimesStoredFactor) {
  EXPECT_EQ(timer_factor(), 0.0);  // nothing asked before the first reading
  double first = timer_seconds();
  int64_t frequency = timer_counter_frequency();
  ASSERT_GT(frequency, 0);
#ifdef __linux__
  EXPECT_EQ(frequency, 1000000000);
#endif
  EXPECT_EQ(timer_factor(), 1.0 / static_cast<double>(frequency));

  double factor = timer_factor();
  int64_t before = timer_counter();
  double reading = timer_seconds();
  int64_t after = timer_counter();
  EXPECT_LE(static_cast<double>(before) * factor, reading);
  EXPECT_GE(static_cast<double>(after) * factor, reading);

  double previous = first;
  for (int i = 0; i < 100000; i++) {
    double now = timer_seconds();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

}  // namespace
