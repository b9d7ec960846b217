// The CPU quota of a Linux process's control groups, from the kernel's text files. Pure
// functions over the files' contents, so that every form is tested without a cgroup.
#ifndef JDEC_CGROUP_H
#define JDEC_CGROUP_H

#include <string>
#include <vector>

// Cores a quota amounts to, rounded up, or 0 for none: cgroup v2's cpu.max ("max 100000",
// "150000 100000"), or v1's cpu.cfs_quota_us ("-1" for none) over cpu.cfs_period_us.
int cgroup_v2_cpus(const std::string& cpu_max);
int cgroup_v1_cpus(const std::string& quota_us, const std::string& period_us);

// A folder whose quota applies to the process, and which file holds it.
struct CgroupFolder {
  std::string path;
  bool v2;  // cpu.max; otherwise cpu.cfs_quota_us and cpu.cfs_period_us
};

// From /proc/self/cgroup and /proc/self/mountinfo: the process's own cgroup folders (v2 and
// v1's cpu controller) and every ancestor up to each hierarchy's mount point.
std::vector<CgroupFolder> cgroup_quota_folders(const std::string& proc_cgroup, const std::string& mountinfo);

// The cores the smallest quota of the process's cgroups and their ancestors amounts to, 0 for
// none. The files (mountinfo and a few small ones, about 70 us warm, more in a fresh process)
// are read at the first call, and again only when `recheck` (the caller's affinity mask changed:
// the process may have been moved) or when kCgroupRecheckNs has passed since; otherwise the
// answer is the one kept. Thread-safe.
int cgroup_cpu_limit(bool recheck);
constexpr long long kCgroupRecheckNs = 1000000000LL;

#endif
