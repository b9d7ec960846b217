// The CPU quota of a Linux process's control groups, from the kernel's text files. Pure
// functions over the files' contents, so that every form is tested without a cgroup. Nothing
// here allocates: the text is read in place.
#ifndef JDEC_CGROUP_H
#define JDEC_CGROUP_H

#include <cstddef>
#include <string_view>

// Cores a quota amounts to, rounded up, or 0 for none: cgroup v2's cpu.max ("max 100000",
// "150000 100000"), or v1's cpu.cfs_quota_us ("-1" for none) over cpu.cfs_period_us.
int cgroup_v2_cpus(std::string_view cpu_max);
int cgroup_v1_cpus(std::string_view quota_us, std::string_view period_us);

// The longest folder path cgroup_quota_folders passes on (longer ones are left out), NUL included.
constexpr size_t kCgroupPathBytes = 4096;

// From /proc/self/cgroup and /proc/self/mountinfo: calls each() for the process's own cgroup
// folders (v2 and v1's cpu controller) and every ancestor up to each hierarchy's mount point,
// innermost first; `path` (NUL-terminated) holds while the call lasts. v2: the quota is in
// cpu.max, otherwise in cpu.cfs_quota_us and cpu.cfs_period_us.
void cgroup_quota_folders(std::string_view proc_cgroup, std::string_view mountinfo,
                          void (*each)(const char* path, bool v2, void* context), void* context);

// The cores the smallest quota of the process's cgroups and their ancestors amounts to, 0 for
// none. The files (mountinfo and a few small ones, about 70 us warm, more in a fresh process)
// are read at the first call, and again only when `recheck` (the caller's affinity mask changed:
// the process may have been moved) or when kCgroupRecheckNs has passed since; otherwise the
// answer is the one kept. Thread-safe.
int cgroup_cpu_limit(bool recheck);
constexpr long long kCgroupRecheckNs = 1000000000LL;

#endif
