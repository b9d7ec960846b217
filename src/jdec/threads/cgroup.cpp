#include "threads/cgroup.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// A whole decimal number, spaces and a newline around it allowed; false for anything else.
bool read_number(const std::string& text, long long* value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  *value = std::strtoll(begin, &end, 10);
  if (end == begin || errno != 0) return false;
  while (*end == ' ' || *end == '\n' || *end == '\t') end++;
  return *end == '\0';
}

int cpus_of(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  const long long cpus = (quota + period - 1) / period;
  return cpus > 1 << 20 ? 1 << 20 : static_cast<int>(cpus);
}

// The parts of `text` between `by`s; a trailing `by` ends the last part (no empty part after it).
// Plain string work: in a fresh process a string stream's first use costs about 0.1 ms.
std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(by, at);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// Adds `cgroup` (a path inside its hierarchy) and its ancestors below the mount whose root is
// `root`, mounted at `mount`.
void add_folders(const std::string& cgroup, const std::string& root, const std::string& mount, bool v2,
                 std::vector<CgroupFolder>* folders) {
  std::string inside;
  if (root == "/") {
    inside = cgroup;
  } else if (cgroup.compare(0, root.size(), root) == 0 && (cgroup.size() == root.size() || cgroup[root.size()] == '/')) {
    inside = cgroup.substr(root.size());
  } else {
    return;  // the process's cgroup is not under this mount
  }
  while (!inside.empty() && inside.back() == '/') inside.pop_back();
  for (;;) {
    folders->push_back({mount + inside, v2});
    if (inside.empty()) break;
    inside.erase(inside.rfind('/'));
  }
}

// A small text file's contents with plain reads ("" where it cannot be read).
std::string read_text(const char* path) {
  std::string text;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

int read_quota() try {
  int cpus = 0;
  for (const CgroupFolder& f : cgroup_quota_folders(read_text("/proc/self/cgroup"), read_text("/proc/self/mountinfo"))) {
    const int here = f.v2 ? cgroup_v2_cpus(read_text((f.path + "/cpu.max").c_str()))
                          : cgroup_v1_cpus(read_text((f.path + "/cpu.cfs_quota_us").c_str()),
                                           read_text((f.path + "/cpu.cfs_period_us").c_str()));
    if (here > 0 && (cpus == 0 || here < cpus)) cpus = here;
  }
  return cpus;
} catch (...) {
  return 0;  // out of memory: no quota known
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

int cgroup_v2_cpus(const std::string& cpu_max) {
  const std::vector<std::string> parts = split(cpu_max.substr(0, cpu_max.find('\n')), ' ');
  if (parts.empty() || parts[0] == "max") return 0;
  long long quota = 0, period = 100000;
  if (!read_number(parts[0], &quota)) return 0;
  if (parts.size() > 1 && !read_number(parts[1], &period)) return 0;
  return cpus_of(quota, period);
}

int cgroup_v1_cpus(const std::string& quota_us, const std::string& period_us) {
  long long quota = 0, period = 0;
  if (!read_number(quota_us, &quota) || !read_number(period_us, &period)) return 0;
  return cpus_of(quota, period);
}

std::vector<CgroupFolder> cgroup_quota_folders(const std::string& proc_cgroup, const std::string& mountinfo) {
  // "0::/path" is the v2 hierarchy; "N:cpu,cpuacct:/path" a v1 one that holds the cpu controller.
  std::string v2_path, v1_path;
  bool has_v2 = false, has_v1 = false;
  for (const std::string& line : split(proc_cgroup, '\n')) {
    const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
    if (line.compare(0, a, "0") == 0 && controllers.empty()) {
      v2_path = path;
      has_v2 = true;
    }
    for (const std::string& c : split(controllers, ','))
      if (c == "cpu") {
        v1_path = path;
        has_v1 = true;
      }
  }
  // A mountinfo line: id parent dev root mount options [tags] - type source super-options.
  std::vector<CgroupFolder> folders;
  for (const std::string& line : split(mountinfo, '\n')) {
    std::vector<std::string> f;
    for (const std::string& word : split(line, ' '))
      if (!word.empty()) f.push_back(word);
    size_t dash = 0;
    while (dash < f.size() && f[dash] != "-") dash++;
    if (dash < 5 || dash + 4 > f.size()) continue;
    const std::string& type = f[dash + 1];
    if (type == "cgroup2" && has_v2) {
      add_folders(v2_path, f[3], f[4], true, &folders);
    } else if (type == "cgroup" && has_v1) {
      for (const std::string& option : split(f[dash + 3], ','))
        if (option == "cpu") add_folders(v1_path, f[3], f[4], false, &folders);
    }
  }
  return folders;
}
