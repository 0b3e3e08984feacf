/*
 * Deletes old files that the caller's name test claims, in a folder and its subfolders, and
 * returns how many went. Work is relative to open folder descriptors and does not follow symbolic
 * links below or at the given folder. Entries that cannot be examined or removed are skipped
 * without an error.
 */
#include "vexlo/core/sweep.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "vexlo/core/unique_fd.hpp"

namespace vexlo::core {

namespace {

// The starting folder is depth 0; folders at depth 16 are still listed, but not entered further.
constexpr int kMaxDepth = 16;

std::uint64_t sweep(UniqueFd folder, const OwnName& own, std::time_t older_than, int depth) {
    const OpenDir dir(::fdopendir(folder.get()));
    if (!dir) return 0;
    // Released only after fdopendir succeeded; on failure the UniqueFd still closes the
    // descriptor.
    folder.release();  // the listing owns it now
    const int at = ::dirfd(dir.get());
    std::uint64_t removed = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        // Some file systems report DT_UNKNOWN, so such entries pass this cheap filter and fstatat
        // decides their type.
        const bool maybe_dir = e->d_type == DT_DIR || e->d_type == DT_UNKNOWN;
        const bool maybe_file = e->d_type == DT_REG || e->d_type == DT_UNKNOWN;
        if (!(maybe_dir || (maybe_file && own(name)))) continue;
        struct stat st {};
        if (::fstatat(at, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth >= kMaxDepth) continue;
            UniqueFd sub(::openat(at, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub) removed += sweep(std::move(sub), own, older_than, depth + 1);
        } else if (S_ISREG(st.st_mode) && own(name) && st.st_mtime <= older_than) {
            if (::unlinkat(at, e->d_name, 0) == 0) ++removed;
        }
    }
    return removed;
}

}  // namespace

std::uint64_t sweep_files(const std::filesystem::path& folder, const OwnName& own, std::time_t older_than) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return 0;
    return sweep(std::move(dir), own, older_than, 0);
}

// With the prefix "thumb-", "thumb-12.part" matches and "thumb-12.jpg" does not.
OwnName part_files_of(std::string prefix) {
    return [prefix = std::move(prefix)](std::string_view name) {
        return name.size() > prefix.size() && name.starts_with(prefix) && name.ends_with(".part");
    };
}

}  // namespace vexlo::core
