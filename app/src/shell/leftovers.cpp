#include "vexlo/app/shell/leftovers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "vexlo/app/shell/background.hpp"
#include "vexlo/core/cloudlib.hpp"
#include "vexlo/core/unique_fd.hpp"
#include "vexlo/image/files.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxDepth = 16;  // tiles/z/x, cloud-cache/provider/...: a few levels

// Walks the folder without following any link.
std::uint64_t sweep(core::UniqueFd folder, const LeftoverFolder& where, std::time_t older_than, int depth) {
    const core::OpenDir dir(::fdopendir(folder.get()));
    if (!dir) return 0;
    folder.release();  // the listing owns it now
    const int at = ::dirfd(dir.get());
    std::uint64_t removed = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        const bool maybe_dir = e->d_type == DT_DIR || e->d_type == DT_UNKNOWN;
        const bool maybe_file = e->d_type == DT_REG || e->d_type == DT_UNKNOWN;
        if (!(maybe_dir || (maybe_file && where.own(name)))) continue;
        struct stat st {};
        if (::fstatat(at, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth >= kMaxDepth) continue;
            core::UniqueFd sub(::openat(at, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub) removed += sweep(std::move(sub), where, older_than, depth + 1);
        } else if (S_ISREG(st.st_mode) && where.own(name) && st.st_mtime <= older_than) {
            if (::unlinkat(at, e->d_name, 0) == 0) ++removed;
        }
    }
    return removed;
}

}  // namespace

std::vector<LeftoverFolder> leftover_folders(const fs::path& data_dir) {
    const OwnName image_writer = image::files::is_write_temporary;
    return {
        {data_dir / "thumbs", image_writer},
        {data_dir / "posters", image_writer},
        {data_dir / "faces", image_writer},
        {data_dir / "tiles", image_writer},
        {data_dir / "cloud-cache", core::cloudlib::is_part_file},
    };
}

std::uint64_t remove_leftovers(const LeftoverFolder& where, std::chrono::seconds min_age) {
    core::UniqueFd folder(::open(where.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return 0;
    return sweep(std::move(folder), where, std::time(nullptr) - std::time_t(min_age.count()), 0);
}

core::Status start_leftover_sweep(Background& bg, fs::path data_dir) {
    return bg.start("vexlo-leftovers", [data_dir = std::move(data_dir)](const Sleeper&) {
        std::uint64_t removed = 0;
        for (const auto& where : leftover_folders(data_dir)) removed += remove_leftovers(where, std::chrono::minutes(1));
        if (removed != 0)
            std::fprintf(stderr, "[cleanup] %llu temporary files of interrupted writes removed\n",
                         static_cast<unsigned long long>(removed));
    });
}

}  // namespace vexlo::app
