#include <gtest/gtest.h>

#include "timer.h"

namespace {

TEST(Timer, NanosecondFactorAndMonotonic) {
  double previous = timer_seconds();
  EXPECT_EQ(timer_factor(), 1.0 / 1e9);
  EXPECT_EQ(timer_counter_frequency(), 1000000000);
  for (int i = 0; i < 100000; i++) {
    double now = timer_seconds();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

}  // namespace
