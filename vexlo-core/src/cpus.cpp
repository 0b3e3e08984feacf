/*
 * Finds how many CPUs the process may use: the smaller of its scheduler affinity and its cgroup
 * CPU quota. usable_cpus() derives the cgroup folders from two files under /proc once and keeps
 * them for the life of the process, while affinity and quota files are read anew on each call. The
 * folders run from the process's own group up to the mount point, since a limit on a parent binds
 * its children too. A quota file that cannot be read counts as no limit.
 */
#include "vexlo/core/cpus.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace vexlo::core {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, which number() then rejects.
std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns at least one part, and empty parts are kept: "a,,b" gives three and "" gives one. The
// parts are views, so the text must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find(sep, at);
        out.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) return out;
        at = end + 1;
    }
}

// The whole text must be a number once trailing spaces and line breaks are gone: "100000\n" is
// accepted, "12x" and "" are not.
std::optional<std::int64_t> number(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Mount points write a space, tab, line break or backslash as \ooo.
std::string unescape(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const auto oct = field.substr(i + 1, 3);
            if (std::all_of(oct.begin(), oct.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space.
                out.push_back(char((oct[0] - '0') * 64 + (oct[1] - '0') * 8 + (oct[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

struct Mount {
    std::string root;   // the folder of the file system mounted there
    std::string point;  // where it is mounted
    std::string type;
    // Views into the mountinfo text, which must outlive the Mount.
    std::vector<std::string_view> options;  // the file system's own
};

std::vector<Mount> cgroup_mounts(std::string_view mountinfo) {
    std::vector<Mount> out;
    for (const auto line : split(mountinfo, '\n')) {
        const auto fields = split(line, ' ');
        // A line carries a varying number of optional fields before the lone "-", so the type and
        // options are counted from there. In "25 20 0:22 / /sys/fs/cgroup rw - cgroup2 cgroup2
        // rw", field 3 is the root, field 4 the mount point, and the type follows the dash.
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
        const std::string_view type = dash[1];
        if (type != "cgroup" && type != "cgroup2") continue;
        out.push_back({unescape(fields[3]), unescape(fields[4]), std::string(type), split(dash[3], ',')});
    }
    return out;
}

// The group's folder under the mount, or none when the group lies outside it.
std::optional<fs::path> group_folder(const Mount& m, std::string_view group, const fs::path& root) {
    // The kernel shows a group outside the process's cgroup namespace with a leading "/..", and
    // such a group has no folder under the mount.
    if (group.find("/..") != std::string_view::npos) return std::nullopt;
    std::string_view rel = group;
    if (m.root != "/") {
        // The prefix must end at a component border: with root "/docker/ab" the group
        // "/docker/ab/c" leaves "c", while "/docker/abc" is refused.
        if (!group.starts_with(m.root) || (group.size() > m.root.size() && group[m.root.size()] != '/'))
            return std::nullopt;
        rel.remove_prefix(m.root.size());
    }
    while (rel.starts_with('/')) rel.remove_prefix(1);
    // Made relative because appending an absolute path with "/" would discard root.
    fs::path point = fs::path(m.point).relative_path();
    // Appending an empty path would add a trailing slash, and the folder would then not compare
    // equal to the mount point in cgroup_cpu_folders().
    return rel.empty() ? root / point : root / point / fs::path(rel);
}

// A quota file pair's CPUs as a fraction's parts; none for no limit.
std::optional<std::pair<std::int64_t, std::int64_t>> quota_in(const fs::path& folder) {
    std::error_code ec;
    // Where cpu.max exists it decides alone. It holds quota and period, as in "150000 100000", or
    // "max" in place of the quota for no limit.
    if (fs::exists(folder / "cpu.max", ec)) {
        const std::string text = read_text(folder / "cpu.max");
        const auto parts = split(text, ' ');
        if (parts.size() < 2 || parts[0] == "max") return std::nullopt;
        const auto q = number(parts[0]), p = number(parts[1]);
        if (q && p && *q > 0 && *p > 0) return std::pair{*q, *p};
        return std::nullopt;
    }
    // The older cgroup layout keeps the two numbers in separate files. A quota of -1 means no
    // limit and fails the test for a positive value.
    const auto q = number(read_text(folder / "cpu.cfs_quota_us"));
    const auto p = number(read_text(folder / "cpu.cfs_period_us"));
    if (q && p && *q > 0 && *p > 0) return std::pair{*q, *p};
    return std::nullopt;
}

}  // namespace

std::optional<unsigned> affinity_cpus() {
    // The kernel refuses a set smaller than its own CPU mask, so the size doubles until it fits or
    // passes 2^20 CPUs.
    for (int size = 1024; size <= (1 << 20); size *= 2) {
        cpu_set_t* set = CPU_ALLOC(size);
        if (!set) return std::nullopt;
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        const int got = sched_getaffinity(0, bytes, set);
        const int count = got == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (got == 0) return count > 0 ? std::optional<unsigned>(unsigned(count)) : std::nullopt;
        if (errno != EINVAL) return std::nullopt;  // EINVAL: the mask is wider than the set
    }
    return std::nullopt;
}

std::optional<unsigned> quota_cpus(const std::vector<fs::path>& folders) {
    std::optional<unsigned> out;
    for (const auto& f : folders) {
        const auto q = quota_in(f);
        if (!q) continue;
        // Rounds up: 150000 of 100000 gives 249999 / 100000 = 2 CPUs, and 50000 of 100000 gives 1.
        const auto cpus = unsigned(std::max<std::int64_t>(1, (q->first + q->second - 1) / q->second));
        // The tightest limit on the way up wins.
        out = out ? std::min(*out, cpus) : cpus;
    }
    return out;
}

// Each result has root in front of the mount point. For group "/a/b" on a mount at
// "/sys/fs/cgroup" the list holds the folders of "/a/b", "/a" and the mount point, in that order.
std::vector<fs::path> cgroup_cpu_folders(std::string_view cgroup, std::string_view mountinfo, const fs::path& root) {
    const auto mounts = cgroup_mounts(mountinfo);
    std::vector<fs::path> out;
    for (const auto line : split(cgroup, '\n')) {
        // "id:controllers:path"; the unified hierarchy is "0::path".
        const std::size_t first = line.find(':');
        // Only the first two colons separate fields; the group's path may contain more.
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const auto controllers = split(line.substr(first + 1, second - first - 1), ',');
        const std::string_view group = line.substr(second + 1);
        // An empty controller list still splits into one empty part, hence the size of 1.
        const bool unified = line.substr(0, first) == "0" && controllers.size() == 1 && controllers[0].empty();
        const bool cpu = std::find(controllers.begin(), controllers.end(), "cpu") != controllers.end();
        if (!unified && !cpu) continue;
        for (const auto& m : mounts) {
            const bool fits =
                unified ? m.type == "cgroup2"
                        : m.type == "cgroup" && std::find(m.options.begin(), m.options.end(), "cpu") != m.options.end();
            if (!fits) continue;
            auto folder = group_folder(m, group, root);
            if (!folder) continue;
            const fs::path top = root / fs::path(m.point).relative_path();
            for (fs::path f = *folder;; f = f.parent_path()) {
                // Several mounts can lead to the same folder, which is then listed once.
                if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
                // Stops at the mount point. The other two tests end the loop at the top of the
                // file system, where a path is its own parent.
                if (f == top || !f.has_relative_path() || f.parent_path() == f) break;
            }
        }
    }
    return out;
}

// A known affinity gives at least 1, lowered by the quota: 8 and 2 give 2. With neither value
// known the result stays empty.
std::optional<unsigned> usable_of(std::optional<unsigned> affinity, std::optional<unsigned> quota) {
    if (affinity && quota) return std::max(1u, std::min(*affinity, *quota));
    if (affinity) return std::max(1u, *affinity);
    return quota;
}

std::optional<unsigned> usable_cpus() {
    // The two texts are temporaries that live until this statement ends, long enough for the views
    // taken into them; the resulting paths own their text.
    static const std::vector<fs::path> folders =
        cgroup_cpu_folders(read_text("/proc/self/cgroup"), read_text("/proc/self/mountinfo"));
    auto affinity = affinity_cpus();
    if (!affinity) {
        // Zero means the library cannot tell, so the affinity then stays unknown.
        const unsigned n = std::thread::hardware_concurrency();
        if (n > 0) affinity = n;
    }
    return usable_of(affinity, quota_cpus(folders));
}

}  // namespace vexlo::core
