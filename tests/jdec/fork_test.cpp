// fork() beside the library's locks (Linux): a child forked while another thread of the parent
// holds the record table's lock must still be able to use the library.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "jdec.h"
#include "api/jdec_testing.h"
#include "mkjpeg.h"

namespace {

// jdInit .. jdFree on jpg as RGBA; true when every call succeeded.
bool decodes(const std::vector<uint8_t>& jpg) {
  JD_PROPERTIES p;
  if (jdInit(&p) != JD_OK) return false;
  p.JPGBytes = jpg.data();
  p.JPGSizeBytes = static_cast<int32_t>(jpg.size());
  if (jdRead(&p, JD_BUFF_READPARAMS) != JD_OK) return false;
  std::vector<unsigned char> dib(static_cast<size_t>(p.JPGWidth) *
                                 static_cast<size_t>(p.JPGHeight) * 4);
  p.DIBBytes = dib.data();
  p.DIBWidth = p.JPGWidth;
  p.DIBHeight = p.JPGHeight;
  p.DIBChannels = 4;
  p.DIBColor = JD_RGBA;
  const int32_t status = jdRead(&p, JD_BUFF_READWHOLEIMAGE);
  return jdFree(&p) == JD_OK && status == JD_OK;
}

// The child's exit status: 0 when it decoded, 1 when it failed, -1 when it had not ended after
// the timeout (it is then killed).
int wait_child(pid_t pid, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Another thread holds the table's lock when this one forks: the fork waits for it, so the
// child starts with the lock free and decodes (a child that inherited it held would hang in its
// first call). The holder lets go well after the fork has begun; should this thread be late to
// fork, the lock is free by then and the test passes without showing anything, never falsely fails.
TEST(JdecFork, AChildForkedWhileTheRecordTableIsHeldDecodes) {
  const std::vector<uint8_t> jpg = mkjpeg::fixture("s422-96x64");
  ASSERT_TRUE(decodes(jpg));
  std::atomic<int> stage{0};  // 1: the lock is held; 2: this thread forks; 3: the lock is released
  std::thread holder([&] {
    jdec_testing_hold_records(true);
    stage = 1;
    while (stage.load() < 2) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stage = 3;
    jdec_testing_hold_records(false);
  });
  while (stage.load() < 1) std::this_thread::yield();
  stage = 2;
  const pid_t pid = fork();
  if (pid == 0) _exit(decodes(jpg) ? 0 : 1);
  const bool waited = stage.load() == 3;
  holder.join();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_child(pid, std::chrono::seconds(10)), 0) << "-1: the child hung";
  EXPECT_TRUE(waited) << "fork() did not wait for the table's lock";
  EXPECT_TRUE(decodes(jpg));
}

}  // namespace
