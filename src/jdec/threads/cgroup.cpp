#include "threads/cgroup.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// text[from, from + n), clamped to the text (string_view's substr has an exception path).
std::string_view cut(std::string_view text, size_t from, size_t n = std::string_view::npos) {
  if (from > text.size()) from = text.size();
  const size_t left = text.size() - from;
  return std::string_view(text.data() + from, n < left ? n : left);
}

// A whole decimal number, spaces and a newline around it allowed; false for anything else.
bool read_number(std::string_view text, long long* value) {
  char digits[32];
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty() || text.size() >= sizeof digits) return false;
  std::memcpy(digits, text.data(), text.size());
  digits[text.size()] = '\0';
  char* end = nullptr;
  errno = 0;
  *value = std::strtoll(digits, &end, 10);
  return end == digits + text.size() && errno == 0;
}

int cpus_of(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  const long long cpus = (quota + period - 1) / period;
  return cpus > 1 << 20 ? 1 << 20 : static_cast<int>(cpus);
}

// The part of *text before the next `by` (all of it when there is none); *text moves past it.
std::string_view next_part(std::string_view* text, char by) {
  const size_t at = text->find(by);
  const std::string_view part = cut(*text, 0, at);
  text->remove_prefix(at == std::string_view::npos ? text->size() : at + 1);
  return part;
}

bool has_part(std::string_view list, char by, std::string_view wanted) {
  while (!list.empty())
    if (next_part(&list, by) == wanted) return true;
  return false;
}

// Passes `cgroup` (a path inside its hierarchy) and its ancestors below the mount whose root is
// `root`, mounted at `mount`, to each().
void add_folders(std::string_view cgroup, std::string_view root, std::string_view mount, bool v2,
                 void (*each)(const char*, bool, void*), void* context) {
  std::string_view inside;
  if (root == "/") {
    inside = cgroup;
  } else if (cut(cgroup, 0, root.size()) == root && (cgroup.size() == root.size() || cgroup[root.size()] == '/')) {
    inside = cut(cgroup, root.size());
  } else {
    return;  // the process's cgroup is not under this mount
  }
  while (!inside.empty() && inside.back() == '/') inside.remove_suffix(1);
  char path[kCgroupPathBytes];
  for (;;) {
    if (mount.size() + inside.size() < sizeof path) {
      std::memcpy(path, mount.data(), mount.size());
      std::memcpy(path + mount.size(), inside.data(), inside.size());
      path[mount.size() + inside.size()] = '\0';
      each(path, v2, context);
    }
    if (inside.empty()) break;
    inside = cut(inside, 0, inside.rfind('/'));
  }
}

// A whole file's text, read into `buffer` (grown with realloc; the caller frees it). False when
// it cannot be read or no memory is left for it.
bool read_text(const char* path, char** buffer, size_t* size) {
  *size = 0;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t capacity = 0;
  bool ok = true;
  for (;;) {
    if (*size == capacity) {
      const size_t more = capacity == 0 ? 4096 : capacity * 2;
      char* grown = static_cast<char*>(std::realloc(*buffer, more));
      if (grown == nullptr) {
        ok = false;
        break;
      }
      *buffer = grown;
      capacity = more;
    }
    const ssize_t got = read(fd, *buffer + *size, capacity - *size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    *size += static_cast<size_t>(got);
  }
  close(fd);
  return ok;
}

// One file's text in a small buffer: the quota files hold a line.
std::string_view read_line_file(const char* folder, const char* name, char (&text)[64]) {
  char path[kCgroupPathBytes + 32];
  std::snprintf(path, sizeof path, "%s/%s", folder, name);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t got = read(fd, text, sizeof text);
  close(fd);
  return std::string_view(text, got > 0 ? static_cast<size_t>(got) : 0);
}

void take_folder_quota(const char* folder, bool v2, void* context) {
  int& cpus = *static_cast<int*>(context);
  char a[64], b[64];
  const int here = v2 ? cgroup_v2_cpus(read_line_file(folder, "cpu.max", a))
                      : cgroup_v1_cpus(read_line_file(folder, "cpu.cfs_quota_us", a),
                                       read_line_file(folder, "cpu.cfs_period_us", b));
  if (here > 0 && (cpus == 0 || here < cpus)) cpus = here;
}

// The smallest quota of the process's cgroups and their ancestors, 0 for none (or when the
// files cannot be read for want of memory).
int read_quota() {
  char* cgroup = nullptr;
  char* mountinfo = nullptr;
  size_t cgroup_size = 0, mountinfo_size = 0;
  int cpus = 0;
  if (read_text("/proc/self/cgroup", &cgroup, &cgroup_size) &&
      read_text("/proc/self/mountinfo", &mountinfo, &mountinfo_size))
    cgroup_quota_folders(std::string_view(cgroup, cgroup_size), std::string_view(mountinfo, mountinfo_size),
                         take_folder_quota, &cpus);
  std::free(cgroup);
  std::free(mountinfo);
  return cpus;
}

// No lock, so that nothing here can be held across a fork; two threads may both read the files,
// harmlessly.
std::atomic<int> quota_cpus{0};
std::atomic<int64_t> quota_read_at{INT64_MIN};

}  // namespace

int cgroup_cpu_limit(bool recheck) {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
  const int64_t at = quota_read_at.load();
  if (recheck || at == INT64_MIN || now - at >= kCgroupRecheckNs) {
    quota_cpus = read_quota();
    quota_read_at = now;
  }
  return quota_cpus.load();
}

int cgroup_v2_cpus(std::string_view cpu_max) {
  std::string_view line = next_part(&cpu_max, '\n');
  const std::string_view quota_text = next_part(&line, ' ');
  if (quota_text.empty() || quota_text == "max") return 0;
  long long quota = 0, period = 100000;
  if (!read_number(quota_text, &quota)) return 0;
  if (!line.empty() && !read_number(next_part(&line, ' '), &period)) return 0;
  return cpus_of(quota, period);
}

int cgroup_v1_cpus(std::string_view quota_us, std::string_view period_us) {
  long long quota = 0, period = 0;
  if (!read_number(quota_us, &quota) || !read_number(period_us, &period)) return 0;
  return cpus_of(quota, period);
}

void cgroup_quota_folders(std::string_view proc_cgroup, std::string_view mountinfo,
                          void (*each)(const char* path, bool v2, void* context), void* context) {
  // "0::/path" is the v2 hierarchy; "N:cpu,cpuacct:/path" a v1 one that holds the cpu controller.
  std::string_view v2_path, v1_path;
  bool has_v2 = false, has_v1 = false;
  while (!proc_cgroup.empty()) {
    std::string_view line = next_part(&proc_cgroup, '\n');
    const size_t a = line.find(':'), b = a == std::string_view::npos ? a : line.find(':', a + 1);
    if (b == std::string_view::npos) continue;
    const std::string_view controllers = cut(line, a + 1, b - a - 1), path = cut(line, b + 1);
    if (cut(line, 0, a) == "0" && controllers.empty()) {
      v2_path = path;
      has_v2 = true;
    }
    if (has_part(controllers, ',', "cpu")) {
      v1_path = path;
      has_v1 = true;
    }
  }
  // A mountinfo line: id parent dev root mount options [tags] - type source super-options.
  while (!mountinfo.empty()) {
    std::string_view line = next_part(&mountinfo, '\n');
    constexpr int kFields = 64;
    std::string_view f[kFields];
    int n = 0;
    while (!line.empty() && n < kFields) {
      const std::string_view word = next_part(&line, ' ');
      if (!word.empty()) f[n++] = word;
    }
    int dash = 0;
    while (dash < n && f[dash] != "-") dash++;
    if (dash < 5 || dash + 4 > n) continue;
    const std::string_view type = f[dash + 1];
    if (type == "cgroup2" && has_v2) {
      add_folders(v2_path, f[3], f[4], true, each, context);
    } else if (type == "cgroup" && has_v1 && has_part(f[dash + 3], ',', "cpu")) {
      add_folders(v1_path, f[3], f[4], false, each, context);
    }
  }
}
