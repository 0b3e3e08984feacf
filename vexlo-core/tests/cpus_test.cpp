// Usable CPUs: quotas of both cgroup versions read from an injected folder
// tree (rounded up, the tightest along the ancestors), the process's folders
// found from its cgroup and mountinfo texts, and an affinity mask as taskset
// sets it.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "vexlo/core/cpus.hpp"

namespace vexlo::core {
namespace {

namespace fs = std::filesystem;

// Stands in for the filesystem root: tests write cgroup files below it and pass folders from it to
// the code under test, so the machine's real cgroups play no part.
class Cgroups : public ::testing::Test {
protected:
    // The process id keeps simultaneous runs apart. Tests within one process reuse the path, which
    // works because each teardown removes the tree.
    fs::path root = fs::temp_directory_path() / ("vexlo-cpus-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(root); }
    void TearDown() override { fs::remove_all(root); }
    // Writes each file (a path under root) with its text.
    fs::path folder(const std::string& rel, std::initializer_list<std::pair<const char*, const char*>> files) {
        const fs::path dir = root / rel;
        fs::create_directories(dir);
        // Each stream is a temporary that closes at the end of its statement, so the text can be
        // read as soon as folder() returns.
        for (const auto& [name, text] : files) std::ofstream(dir / name) << text;
        return dir;
    }
};

TEST_F(Cgroups, QuotasAreRoundedUpAndTheTightestHolds) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::pair<const char*, const char*>>> levels;  // the group first, then its parents
        std::optional<unsigned> cpus;
    };
    // Quota divided by period, rounded up: 150000/100000 gives 2, and a tenth of a CPU still gives
    // 1. In "tighter parent" the periods differ, so 8 is compared with 200000/50000 = 4. Text that
    // does not parse, or a quota without its period, counts as no limit.
    const Case cases[] = {
        {"v2 no limit", {{{"cpu.max", "max 100000\n"}}}, std::nullopt},
        {"v2 six", {{{"cpu.max", "600000 100000\n"}}}, 6},
        {"v2 one and a half", {{{"cpu.max", "150000 100000\n"}}}, 2},
        {"v2 a tenth", {{{"cpu.max", "10000 100000\n"}}}, 1},
        {"v2 unreadable", {{{"cpu.max", "lots\n"}}}, std::nullopt},
        {"v1 no limit", {{{"cpu.cfs_quota_us", "-1\n"}, {"cpu.cfs_period_us", "100000\n"}}}, std::nullopt},
        {"v1 two and a half", {{{"cpu.cfs_quota_us", "250000\n"}, {"cpu.cfs_period_us", "100000\n"}}}, 3},
        {"v1 no period", {{{"cpu.cfs_quota_us", "250000\n"}}}, std::nullopt},
        {"parent limits", {{{"cpu.max", "max 100000\n"}}, {{"cpu.max", "400000 100000\n"}}}, 4},
        {"tighter parent", {{{"cpu.max", "800000 100000\n"}}, {{"cpu.max", "200000 50000\n"}}}, 4},
        {"tighter group", {{{"cpu.max", "200000 100000\n"}}, {{"cpu.max", "800000 100000\n"}}}, 2},
        {"no files", {{}}, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<fs::path> folders;
        for (std::size_t i = 0; i < c.levels.size(); ++i) {
            // The counter runs on across the cases, so no level sees files of another. On disk the
            // levels are siblings; only their order in the vector makes one the parent of another.
            const fs::path dir = root / std::to_string(n++);
            fs::create_directories(dir);
            for (const auto& [file, text] : c.levels[i]) std::ofstream(dir / file) << text;
            folders.push_back(dir);
        }
        EXPECT_EQ(quota_cpus(folders), c.cpus);
    }
}

TEST_F(Cgroups, TheProcessFoldersComeFromItsGroupsAndMounts) {
    // In each line the fourth field is the part of the hierarchy that is mounted and the fifth is
    // where. The controllers of a version 1 mount stand in the options at the end.
    const std::string mountinfo =
        "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n"
        "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
        "34 32 0:31 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
        "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n";
    // A container's view: its own group mounted as the hierarchy's top, at a path with a space.
    const std::string container = "35 32 0:32 /docker/abc /mnt/my\\040groups rw - cgroup cgroup rw,cpu\n";
    const fs::path sys = root / "sys/fs/cgroup";
    struct Case {
        const char* cgroup;
        const std::string& mounts;
        std::vector<fs::path> folders;
    };
    // Folders run from the group itself up to the mount point. In the container the mounted part
    // "/docker/abc" is cut from the group's path, leaving "/job" below the mount. A group outside
    // that part, one with "..", or a line without the cpu controller gives no folders. "/batch" is
    // also a cpuset group, but only the cpu mount is used.
    const Case cases[] = {
        {"0::/user.slice/app.scope\n", mountinfo, {sys / "user.slice/app.scope", sys / "user.slice", sys}},
        {"0::/\n", mountinfo, {sys}},
        {"4:cpu,cpuacct:/batch\n3:cpuset:/batch\n", mountinfo, {sys / "cpu,cpuacct/batch", sys / "cpu,cpuacct"}},
        {"5:cpu:/docker/abc/job\n", container, {root / "mnt/my groups/job", root / "mnt/my groups"}},
        {"5:cpu:/elsewhere\n", container, {}},
        {"6:memory:/x\n", mountinfo, {}},
        {"0::/../escape\n", mountinfo, {}},
        {"", mountinfo, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cgroup);
        EXPECT_EQ(cgroup_cpu_folders(c.cgroup, c.mounts, root), c.folders);
    }

    // The quota of the group's parent, found through the texts.
    folder("sys/fs/cgroup/user.slice", {{"cpu.max", "300000 100000\n"}});
    folder("sys/fs/cgroup/user.slice/app.scope", {{"cpu.max", "max 100000\n"}});
    const auto folders = cgroup_cpu_folders("0::/user.slice/app.scope\n", mountinfo, root);
    // The scope says "max", so the limit is its parent's 300000/100000 = 3. The top folder has no
    // cpu.max and adds none. On two CPUs the quota of 3 changes nothing.
    EXPECT_EQ(usable_of(16, quota_cpus(folders)), 3u);
    EXPECT_EQ(usable_of(2, quota_cpus(folders)), 2u);
}

TEST(UsableCpus, TheSmallerOfMaskAndQuota) {
    // A missing side does not count as zero: the other one decides, and with both missing the
    // answer is unknown.
    const std::tuple<std::optional<unsigned>, std::optional<unsigned>, std::optional<unsigned>> cases[] = {
        {16, 6, 6}, {4, 6, 4}, {16, std::nullopt, 16}, {std::nullopt, 3, 3}, {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& [mask, quota, want] : cases) EXPECT_EQ(usable_of(mask, quota), want);
}

TEST(UsableCpus, FollowTheAffinityMaskAsTasksetSetsIt) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const auto before = usable_cpus();
    ASSERT_TRUE(before);
    // Not an equality, because a quota on the machine running the test may lower the number
    // further.
    EXPECT_LE(*before, unsigned(CPU_COUNT(&all)));
    // CPU 0 may be outside the mask this process was given, so the thread is pinned to the first
    // CPU that is in it.
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    std::optional<unsigned> pinned, mask;
    // On a thread of its own, so that the test's other threads keep their CPUs.
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        // On failure both optionals stay empty and the checks after the join fail.
        if (sched_setaffinity(0, sizeof one, &one) != 0) return;
        mask = affinity_cpus();
        pinned = usable_cpus();
    }).join();
    EXPECT_EQ(mask, 1u);
    EXPECT_EQ(pinned, 1u);
}

}  // namespace
}  // namespace vexlo::core
