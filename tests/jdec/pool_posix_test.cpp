// The pool in a Linux process as hosts run it: the cgroup CPU quota and the affinity mask set the
// thread count, the helpers take the caller's mask, fork() leaves a child (and its child) a pool
// that works, a host's own signal handling is untouched, and a tight address-space limit does not
// end the process.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "threads/cgroup.h"
#include "jdec.h"
#include "api/jdec_testing.h"
#include "mkjpeg.h"
#include "threads/pool.h"

namespace {

TEST(PoolQuota, CpuMaxAndCfsForms) {
  const struct {
    const char* cpu_max;
    int cpus;
  } v2[] = {{"max 100000\n", 0},    {"100000 100000\n", 1}, {"150000 100000\n", 2}, {"50000 100000", 1},
            {"400000 100000\n", 4}, {"200001 100000\n", 3}, {"1000 1000\n", 1},     {"200000\n", 2},
            {"", 0},                {"abc 100000\n", 0},    {"-1 100000\n", 0},     {"100000 0\n", 0}};
  for (const auto& c : v2) EXPECT_EQ(cgroup_v2_cpus(c.cpu_max), c.cpus) << "cpu.max \"" << c.cpu_max << "\"";
  const struct {
    const char* quota;
    const char* period;
    int cpus;
  } v1[] = {{"-1\n", "100000\n", 0},    {"100000\n", "100000\n", 1}, {"250000\n", "100000\n", 3},
            {"25000\n", "100000\n", 1}, {"", "100000\n", 0},         {"100000\n", "", 0},
            {"100000\n", "0\n", 0},     {"1x\n", "100000\n", 0}};
  for (const auto& c : v1)
    EXPECT_EQ(cgroup_v1_cpus(c.quota, c.period), c.cpus) << "quota \"" << c.quota << "\" period \"" << c.period << "\"";
}

struct Folder {
  std::string path;
  bool v2;
};

std::vector<Folder> quota_folders(const std::string& cgroup, const std::string& mountinfo) {
  std::vector<Folder> folders;
  cgroup_quota_folders(
      cgroup, mountinfo,
      [](const char* path, bool v2, void* context) { static_cast<std::vector<Folder>*>(context)->push_back({path, v2}); },
      &folders);
  return folders;
}

std::string joined(const std::vector<Folder>& folders) {
  std::string s;
  for (const Folder& f : folders) s += (f.v2 ? "v2:" : "v1:") + f.path + ";";
  return s;
}

TEST(PoolQuota, FoldersOfTheProcessAndItsAncestors) {
  const struct {
    const char* name;
    const char* cgroup;
    const char* mountinfo;
    const char* folders;
  } cases[] = {
      {"v2", "0::/user.slice/session-2.scope\n",
       "30 24 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n",
       "v2:/sys/fs/cgroup/user.slice/session-2.scope;v2:/sys/fs/cgroup/user.slice;v2:/sys/fs/cgroup;"},
      {"v2 at the root", "0::/\n", "30 24 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", "v2:/sys/fs/cgroup;"},
      {"v2 in a container", "0::/docker/abc/job\n", "30 24 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
       "v2:/sys/fs/cgroup/job;v2:/sys/fs/cgroup;"},
      {"v1 and an empty v2 (hybrid)",
       "4:memory:/x\n1:cpu,cpuacct:/jobs/7\n0::/\n",
       "32 23 0:29 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
       "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
       "36 32 0:32 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
       "42 32 0:39 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n",
       "v1:/sys/fs/cgroup/cpu,cpuacct/jobs/7;v1:/sys/fs/cgroup/cpu,cpuacct/jobs;v1:/sys/fs/cgroup/cpu,cpuacct;"
       "v2:/sys/fs/cgroup/unified;"},
      {"v1 cpuacct alone is not cpu", "2:cpuacct:/a\n",
       "34 32 0:31 / /sys/fs/cgroup/cpuacct rw - cgroup cgroup rw,cpuacct\n", ""},
      {"cgroup outside the mount's root", "0::/other\n", "30 24 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
       ""},
      {"nothing", "", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(joined(quota_folders(c.cgroup, c.mountinfo)), c.folders) << c.name;
}

std::string read_file(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
    std::fclose(f);
  }
  return text;
}

bool write_file(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  const bool written = std::fputs(text.c_str(), f) >= 0;
  return std::fclose(f) == 0 && written;
}

// A child moved into a cgroup of its own with a quota of 1.5 CPUs may use 2 threads (where its
// mask has more cores). Needs the right to make cgroups (root, as in a container's CI).
TEST(PoolQuota, ChildInACgroupWithAQuota) {
  if (pool_threads_available() < 3) GTEST_SKIP() << "needs 3 cores";
  const std::vector<Folder> folders = quota_folders(read_file("/proc/self/cgroup"), read_file("/proc/self/mountinfo"));
  std::string made;
  for (const Folder& f : folders) {
    const std::string dir = f.path + "/jdec_quota_test_" + std::to_string(getpid());
    if (mkdir(dir.c_str(), 0755) != 0) continue;
    if (f.v2 ? write_file(dir + "/cpu.max", "150000 100000\n")
             : write_file(dir + "/cpu.cfs_period_us", "100000\n") && write_file(dir + "/cpu.cfs_quota_us", "150000\n")) {
      made = dir;
      break;
    }
    rmdir(dir.c_str());
  }
  if (made.empty()) GTEST_SKIP() << "no cgroup with a CPU quota could be made here";
  const pid_t child = fork();
  if (child == 0) {
    if (!write_file(made + "/cgroup.procs", std::to_string(getpid()) + "\n")) _exit(10);
    sleep(2);  // past the pool's one-second memory of the quota
    _exit(pool_threads_available() == 2 ? 0 : 20 + pool_threads_available());
  }
  int status = 0;
  waitpid(child, &status, 0);
  rmdir(made.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit " << WEXITSTATUS(status) << " in " << made;
}

// The caller's mask, narrowed to two cores after the pool's threads exist, sets the count, and
// every helper that takes part runs on exactly that mask; widened again, so do the helpers.
TEST(PoolMask, HelpersTakeTheCallersMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
    if (CPU_ISSET(cpu, &all)) cpus.push_back(cpu);
  if (cpus.size() < 3) GTEST_SKIP() << "needs 3 cores";

  struct Seen {
    std::atomic<int> wrong{0}, helped{0};
    cpu_set_t want;
  };
  auto check_mask = [](int, int slot, void* context) {
    Seen& s = *static_cast<Seen*>(context);
    cpu_set_t mine;
    sched_getaffinity(0, sizeof mine, &mine);
    if (!CPU_EQUAL(&mine, &s.want)) s.wrong++;
    if (slot > 0) s.helped++;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  std::thread caller([&] {
    Seen wide;
    wide.want = all;
    pool_run(40, 2, check_mask, &wide);  // the threads exist from here on
    EXPECT_EQ(wide.wrong.load(), 0);

    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(cpus[1], &two);
    CPU_SET(cpus[2], &two);
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    EXPECT_EQ(pool_threads_available(), 2);
    Seen narrow;
    narrow.want = two;
    pool_run(40, 2, check_mask, &narrow);
    EXPECT_EQ(narrow.wrong.load(), 0) << "jobs off the caller's two cores";
    EXPECT_GT(narrow.helped.load(), 0) << "no helper took part";

    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(pool_threads_available(), std::min<int>(static_cast<int>(cpus.size()), pool_threads_available()));
    Seen again;
    again.want = all;
    pool_run(40, 2, check_mask, &again);
    EXPECT_EQ(again.wrong.load(), 0) << "helpers kept the narrow mask";
  });
  caller.join();
}

// The static TLS the pool adds to each stack is at least what glibc itself carves out (its own
// figure, where the private call that gives it is there).
TEST(PoolStack, StaticTlsEstimateCoversGlibcs) {
  using Info = void (*)(size_t*, size_t*);
  const Info info = reinterpret_cast<Info>(dlvsym(RTLD_DEFAULT, "_dl_get_tls_static_info", "GLIBC_PRIVATE"));
  if (info == nullptr) GTEST_SKIP() << "glibc does not say its static TLS size here";
  size_t size = 0, align = 0;
  info(&size, &align);
  EXPECT_GE(platform_static_tls_bytes(), size);
  EXPECT_LE(platform_static_tls_bytes(), size + (64 << 10)) << "far more than glibc's own figure";
}

// Under an address-space limit the threads that may start take at most an eighth of the room
// left, each costing its stack and a 64 MiB arena. Checked in a child, under limits above the
// child's size.
TEST(PoolStack, ThreadsUnderAnAddressSpaceLimit) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no limit can hold it";
#endif
#endif
  if (sizeof(void*) != 8) GTEST_SKIP() << "the arena figures are those of 64-bit glibc";
  const struct {
    uint64_t room_mib;
    int threads;
  } cases[] = {{8, 0}, {100, 0}, {500, 0}, {560, 1}, {1200, 2}, {4096, 7}, {100000, 7}};
  for (const auto& c : cases) {
    const pid_t child = fork();
    if (child == 0) {
      const uint64_t used = std::strtoull(read_file("/proc/self/statm").c_str(), nullptr, 10) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
      const rlim_t cap = static_cast<rlim_t>(used + (c.room_mib << 20));
      const rlimit limit{cap, cap};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(99);
      _exit(platform_threads_room(7, 128 << 10));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.threads) << c.room_mib << " MiB of room";
  }
  EXPECT_GE(platform_thread_cost(128 << 10), (uint64_t{64} << 20) + (128 << 10));
}

// A banded read of one picture, checked against its one-thread bytes; used in forked children.
struct Picture {
  std::vector<uint8_t> jpg, want;
  int width = 1920, height = 1080;
};

std::vector<uint8_t> decode(const Picture& pic, int32_t* status) {
  std::vector<uint8_t> dib(static_cast<size_t>(pic.width) * static_cast<size_t>(pic.height) * 4);
  JD_PROPERTIES p;
  jdInit(&p);
  p.JPGBytes = pic.jpg.data();
  p.JPGSizeBytes = static_cast<int32_t>(pic.jpg.size());
  jdRead(&p, JD_BUFF_READPARAMS);
  p.DIBBytes = dib.data();
  p.DIBWidth = pic.width;
  p.DIBHeight = pic.height;
  p.DIBChannels = 4;
  p.DIBColor = JD_RGBA;
  p.DIBPadBytes = 0;
  *status = jdRead(&p, JD_BUFF_READWHOLEIMAGE);
  jdFree(&p);
  return dib;
}

Picture make_picture() {
  Picture pic;
  pic.jpg = mkjpeg::encode_jpeg(mkjpeg::test_card(pic.width, pic.height), mkjpeg::EncodeOptions{});
  jdec_testing_set_bands(1, 0);
  int32_t status = -99;
  pic.want = decode(pic, &status);
  EXPECT_EQ(status, JD_OK);
  return pic;
}

// In a child: the pool starts empty, a read in four bands gives the one-thread bytes, and its
// helpers start. 0 when all held.
int child_decodes(const Picture& pic) {
  if (jdec_testing_pool_threads() != 0) return 10;
  jdec_testing_set_bands(4, 0);
  int32_t status = -99;
  if (decode(pic, &status) != pic.want || status != JD_OK) return 11;
  if (jdec_testing_last_bands(nullptr) < 2) return 12;
  for (int i = 0; i < 1000 && jdec_testing_pool_threads() == 0; i++) usleep(1000);
  return jdec_testing_pool_threads() > 0 ? 0 : 13;
}

// Waits for the child; its exit code, or 100 + the signal that ended it.
int wait_for(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// fork() while another thread holds the pool's lock waits for it (the fork handlers take the
// lock), so the child never inherits a lock held for good: it decodes, and its helpers start.
TEST(PoolFork, ChildOfAForkDuringAHeldLockDecodes) {
  const Picture pic = make_picture();
  jdec_testing_set_bands(4, 0);
  int32_t status = -99;
  decode(pic, &status);  // the parent's pool has threads
  std::atomic<bool> held{false};
  std::thread holder([&] {
    jdec_testing_hold_pool(true);
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    jdec_testing_hold_pool(false);
  });
  while (!held) std::this_thread::yield();
  const pid_t child = fork();
  if (child == 0) {
    alarm(20);  // a hang ends as SIGALRM
    _exit(child_decodes(pic));
  }
  holder.join();
  ASSERT_GT(child, 0);
  EXPECT_EQ(wait_for(child), 0);
  jdec_testing_set_bands(0, 0);
}

// A grandchild whose parent's pool existed (made after the fork) decodes too.
TEST(PoolFork, GrandchildDecodes) {
  const Picture pic = make_picture();
  jdec_testing_set_bands(4, 0);
  int32_t status = -99;
  decode(pic, &status);
  const pid_t child = fork();
  if (child == 0) {
    alarm(30);
    const int own = child_decodes(pic);
    if (own != 0) _exit(own);
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      alarm(20);
      _exit(child_decodes(pic));
    }
    const int got = wait_for(grandchild);
    _exit(got == 0 ? 0 : 20 + got);
  }
  ASSERT_GT(child, 0);
  EXPECT_EQ(wait_for(child), 0);
  jdec_testing_set_bands(0, 0);
}

// Runs the host program on a picture file, with an address-space limit when above 0.
int run_host(const char* mode, const std::vector<uint8_t>& jpg, long address_space_kib) {
  char path[] = "/tmp/jdec_host_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  const bool written = write(fd, jpg.data(), jpg.size()) == static_cast<ssize_t>(jpg.size());
  close(fd);
  if (!written) return -1;
  const pid_t child = fork();
  if (child == 0) {
    if (address_space_kib > 0) {
      const rlimit limit{static_cast<rlim_t>(address_space_kib) * 1024, static_cast<rlim_t>(address_space_kib) * 1024};
      setrlimit(RLIMIT_AS, &limit);
    }
    alarm(60);
    execl(JDEC_HOST, JDEC_HOST, JDEC_LIBRARY_PATH, path, mode, static_cast<char*>(nullptr));
    _exit(127);
  }
  const int got = child > 0 ? wait_for(child) : -1;
  unlink(path);
  return got;
}

std::vector<uint8_t> restart_picture(int width, int height) {
  mkjpeg::EncodeOptions o;
  o.restart_interval = (width + 15) / 16;  // one MCU row
  return mkjpeg::encode_jpeg(mkjpeg::test_card(width, height), o);
}

// After a read in bands the host blocks SIGTERM in its own thread and reads it from a signalfd;
// a library thread that left SIGTERM open would take it, and the process would end.
TEST(PoolHost, SignalGoesToTheHostsSignalfd) {
  EXPECT_EQ(run_host("signalfd", restart_picture(3000, 2000), 0), 0);
  EXPECT_EQ(run_host("signalfd", mkjpeg::encode_jpeg(mkjpeg::test_card(3000, 2000), mkjpeg::EncodeOptions{}), 0), 0);
}

// Under `ulimit -v 100000` a 3000 x 2000 read (24 MB of output) completes: the workers' stacks
// are small, and no thread starts where the address space left could not hold it.
TEST(PoolHost, ReadUnderAnAddressSpaceLimit) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no limit can hold it";
#endif
#endif
  EXPECT_EQ(run_host("decode", restart_picture(3000, 2000), 100000), 0);
  EXPECT_EQ(run_host("decode", mkjpeg::encode_jpeg(mkjpeg::test_card(3000, 2000), mkjpeg::EncodeOptions{}), 100000), 0);
}

}  // namespace
