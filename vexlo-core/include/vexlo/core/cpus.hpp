// The number of CPUs this process may use, which sizes every pool of threads:
// the CPUs of its affinity mask (taskset, cpusets), lowered to the CPU time
// its control group may take (the cgroup v2 cpu.max, the v1 cpu.cfs_quota_us
// over cpu.cfs_period_us; the tightest of the group and its ancestors),
// rounded up. The machine's processor count ignores both: a container with a
// quota of six CPUs would run a thread per processor of the host.
//
// Plain functions, safe from any thread. The control group's folders are
// found once per process; their limits are read afresh on every call.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vexlo::core {

// At least 1; none only when the system tells neither a mask nor a count.
std::optional<unsigned> usable_cpus();

// The parts, so that they can be checked with folders and texts of a test's own.

// The CPUs of the calling thread's affinity mask; none when it cannot be read.
std::optional<unsigned> affinity_cpus();
// The CPUs the quotas in `folders` allow (each folder read for cpu.max, then
// cpu.cfs_quota_us and cpu.cfs_period_us), rounded up and at least 1; none
// when no folder sets a quota.
std::optional<unsigned> quota_cpus(const std::vector<std::filesystem::path>& folders);
// The folders of the process's control groups that may hold a CPU quota, each
// group's own first and then its ancestors up to the mount point, from the
// texts of /proc/self/cgroup and /proc/self/mountinfo; mount points are taken
// under `root`.
std::vector<std::filesystem::path> cgroup_cpu_folders(std::string_view cgroup, std::string_view mountinfo,
                                                      const std::filesystem::path& root = "/");
// The smaller of the two, whichever is known.
std::optional<unsigned> usable_of(std::optional<unsigned> affinity, std::optional<unsigned> quota);

}  // namespace vexlo::core
