/*
 * Walks a folder tree depth first and hands out one entry per call to next(), which returns
 * nullopt at the end. list() reads a whole folder into a Level, and the stack of Levels records
 * how far the walk has got at each depth. A folder is returned before it is read: next() notes it
 * in descend_ and lists it on the following call. Failures come out as items in the same stream,
 * so an unreadable folder does not end the walk.
 */
#include "vexlo/index/scan/walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include "vexlo/core/unique_fd.hpp"
#include "vexlo/core/utf8.hpp"

namespace vexlo::index::walk {
namespace {

namespace fs = std::filesystem;

// The numbers are the S_IFMT type bits that list() also keeps from fstatat, so a FIFO is 0x1000 by
// either route.
std::uint16_t mode_of(unsigned char d_type) {
    switch (d_type) {
        case DT_DIR: return kFolder;
        case DT_REG: return kRegular;
        case DT_LNK: return kLink;
        case DT_FIFO: return 0x1000;
        case DT_CHR: return 0x2000;
        case DT_BLK: return 0x6000;
        case DT_SOCK: return 0xC000;
        default: return 0;
    }
}

// The last component, ignoring trailing separators ("a.photoslibrary/").
fs::path trimmed(const fs::path& path) {
    // For "a.photoslibrary/" both filename() and extension() would be empty, so the slash has to
    // go; a lone "/" is kept.
    std::string s = path.native();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return fs::path(std::move(s));
}

}  // namespace

bool is_app_library(const fs::path& raw) {
    const fs::path path = trimmed(raw);
    const std::string ext = path.extension().native();
    // A name ending in a bare dot has the extension ".", which is ruled out here. ASCII letters
    // are folded, so "Family.PhotosLibrary" matches "photoslibrary".
    if (ext.size() > 1 && core::valid_utf8(ext)) {
        std::string lower = ext.substr(1);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        static constexpr std::array<std::string_view, 5> kPackages = {"tvlibrary", "photolibrary", "musiclibrary",
                                                                      "photoslibrary", "migratedphotolibrary"};
        if (std::find(kPackages.begin(), kPackages.end(), lower) != kPackages.end()) return true;
    }
    const std::string name = path.filename().native();
    if (path.parent_path().filename().native() != "Movies") return false;
    return name == "TV" || name == "Music" || name == "TV.localized" || name == "Music.localized";
}

// A root that is itself an app library leaves the stack empty, so the first next() returns
// nullopt.
Walk::Walk(const fs::path& root, bool sorted, Skip skip) : skip_(std::move(skip)), sorted_(sorted) {
    if (!is_app_library(root)) stack_.push_back(list(root.native()));
}

Walk::Level Walk::list(const std::string& folder) const {
    Level level;
    // As a filesystem path joins: one separator between the folder and the name.
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + '/';
    const core::OpenDir dir(::opendir(folder.c_str()));
    if (!dir) {
        level.items.emplace_back(std::unexpected(core::VexloError::from_errno(errno, folder)));
        return level;
    }
    const int fd = ::dirfd(dir.get());
    for (;;) {
        // readdir returns null both at the end and on failure; clearing errno first tells the two
        // apart.
        errno = 0;
        const dirent* d = ::readdir(dir.get());
        if (d == nullptr) {
            if (errno != 0) level.items.emplace_back(std::unexpected(core::VexloError::from_errno(errno, folder)));
            break;
        }
        const std::string_view name(d->d_name);
        if (name == "." || name == "..") continue;
        std::uint16_t mode = mode_of(d->d_type);
        if (d->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                level.items.emplace_back(std::unexpected(core::VexloError::from_errno(errno, prefix + d->d_name)));
                continue;
            }
            mode = static_cast<std::uint16_t>(st.st_mode & S_IFMT);
        }
        level.items.emplace_back(Entry{prefix + d->d_name, mode});
    }
    if (sorted_) {
        // Errors first, then names as byte strings. Every path here is the same
        // folder prefix joined with a name, so whole paths compare like names.
        std::stable_sort(level.items.begin(), level.items.end(), [](const Item& a, const Item& b) {
            // Two errors compare equal, so the stable sort keeps them in the order found.
            if (!a || !b) return !a && b.has_value();
            return a->path < b->path;
        });
    }
    return level;
}

std::optional<Item> Walk::next() {
    if (descend_) {
        std::string folder = std::move(*descend_);
        descend_.reset();
        stack_.push_back(list(folder));
    }
    while (!stack_.empty() && stack_.back().front >= stack_.back().items.size()) stack_.pop_back();
    if (stack_.empty()) return std::nullopt;
    Level& level = stack_.back();
    Item item = std::move(level.items[level.front++]);
    // The limit is on stacked levels: a folder met when the stack already holds max_depth of them
    // is still returned, but not entered.
    if (item && item->is_folder() && stack_.size() < max_depth && !is_app_library(item->path) &&
        !(skip_ && skip_(item->path))) {
        descend_ = item->path;
    }
    return item;
}

}  // namespace vexlo::index::walk
