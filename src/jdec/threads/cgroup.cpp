#include "threads/cgroup.h"

#include <cerrno>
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

}  // namespace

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
