// The thread pool's contract, on every platform: each index runs once, the caller takes indices
// too, each slot sees its indices in increasing order, and a call completes with no helper at
// all; JDEC_THREADS's forms.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "api/jdec_testing.h"
#include "threads/pool.h"

namespace {

constexpr int kMaxJobs = 200;

struct Record {
  std::atomic<int> runs[kMaxJobs];
  std::atomic<int> slot_of[kMaxJobs];
  std::atomic<int> last_index[65];  // per slot: the last index it ran, -1 for none
  std::atomic<bool> out_of_order{false};
};

void record_job(int index, int slot, void* context) {
  Record& r = *static_cast<Record*>(context);
  r.runs[index]++;
  r.slot_of[index] = slot;
  if (r.last_index[slot].exchange(index) >= index) r.out_of_order = true;
  // A little work, so that helpers have a chance to take some.
  volatile unsigned sink = 0;
  for (int i = 0; i < 20000; i++) sink = sink + static_cast<unsigned>(i);
}

struct RunCase {
  int jobs, helpers;
  bool threads_fail;  // no helper ever comes: the caller alone runs every job
};

class PoolRun : public testing::TestWithParam<RunCase> {};

TEST_P(PoolRun, EveryIndexOnceEachSlotInOrder) {
  const RunCase c = GetParam();
  jdec_testing_fail_threads(c.threads_fail);
  for (int round = 0; round < 20; round++) {
    Record r;
    for (auto& n : r.runs) n = 0;
    for (auto& s : r.slot_of) s = -1;
    for (auto& l : r.last_index) l = -1;
    pool_run(c.jobs, c.helpers, record_job, &r);
    for (int i = 0; i < c.jobs; i++) {
      ASSERT_EQ(r.runs[i].load(), 1) << "index " << i << ", round " << round;
      ASSERT_GE(r.slot_of[i].load(), 0);
      ASSERT_LE(r.slot_of[i].load(), c.helpers) << "index " << i;
      if (c.threads_fail || c.helpers == 0) {
        ASSERT_EQ(r.slot_of[i].load(), 0) << "index " << i;
      }
    }
    ASSERT_FALSE(r.out_of_order) << "round " << round;
  }
  jdec_testing_fail_threads(false);
}

INSTANTIATE_TEST_SUITE_P(Pool, PoolRun,
                         testing::Values(RunCase{1, 0, false}, RunCase{1, 3, false}, RunCase{9, 0, false},
                                         RunCase{9, 3, false}, RunCase{kMaxJobs, 7, false}, RunCase{3, 10, false},
                                         RunCase{kMaxJobs, 3, true}),
                         [](const testing::TestParamInfo<RunCase>& i) {
                           return std::to_string(i.param.jobs) + "_jobs_" + std::to_string(i.param.helpers) +
                                  "_helpers" + (i.param.threads_fail ? "_threads_fail" : "");
                         });

// A caller whose helpers are all busy in another caller's batch still completes, alone.
TEST(Pool, CallersAtOnceEachComplete) {
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; t++)
    callers.emplace_back([&] {
      for (int k = 0; k < 10; k++) {
        Record r;
        for (auto& n : r.runs) n = 0;
        for (auto& l : r.last_index) l = -1;
        pool_run(50, 3, record_job, &r);
        for (int i = 0; i < 50; i++)
          if (r.runs[i] != 1) wrong++;
      }
    });
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Pool, ThreadsAvailableAtLeastOne) { EXPECT_GE(pool_threads_available(), 1); }

// A positive decimal number caps; anything else is automatic (0).
TEST(Pool, ThreadCapForms) {
  const struct {
    const char* text;
    int cap;
  } cases[] = {{"1", 1}, {"4", 4}, {"16", 16}, {"007", 7}, {"0", 0},    {"-1", 0},  {"abc", 0},
               {"", 0},  {"2x", 0}, {" 3", 0}, {"3 ", 0}, {"+2", 0},   {"1.5", 0}, {"99999999999999999999", 65}};
  for (const auto& c : cases) EXPECT_EQ(parse_thread_cap(c.text), c.cap) << "\"" << c.text << "\"";
  EXPECT_EQ(parse_thread_cap(nullptr), 0);
}

// The process's environment as the system holds it: on Windows what SetEnvironmentVariable set,
// which the C runtime's copy never sees.
TEST(Pool, ThreadCapFromTheEnvironment) {
#ifdef _WIN32
  SetEnvironmentVariableA("JDEC_THREADS", "3");
  EXPECT_EQ(pool_thread_cap(), 3);
  SetEnvironmentVariableA("JDEC_THREADS", nullptr);
#else
  setenv("JDEC_THREADS", "3", 1);
  EXPECT_EQ(pool_thread_cap(), 3);
  unsetenv("JDEC_THREADS");
#endif
  EXPECT_EQ(pool_thread_cap(), 0);
}

}  // namespace
