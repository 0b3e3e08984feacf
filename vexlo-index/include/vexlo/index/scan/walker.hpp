// Walk: enumerates everything below a folder, one entry at a time, depth-first
// pre-order, without recursion and without reading the whole tree first.
//
// Symbolic links are returned as entries of their own type and never entered.
// The package folders of other photo, music and TV applications are neither
// walked as a root nor entered. An unreadable folder or entry yields one error
// item and the walk goes on; callers count those.
//
// Memory holds only the entry lists of the folders on the current path. A Walk
// is a plain single-threaded object: use it from one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/error.hpp"

namespace vexlo::index::walk {

// File-type bits as the directory listing reports them (no link followed).
inline constexpr std::uint16_t kTypeMask = 0xF000;
inline constexpr std::uint16_t kFolder = 0x4000;
inline constexpr std::uint16_t kRegular = 0x8000;
inline constexpr std::uint16_t kLink = 0xA000;

struct Entry {
    // Parent folder joined with the entry's name: plain text, since a walk of a
    // library makes hundreds of thousands and a filesystem path splits itself
    // into parts on every join.
    std::string path;
    std::uint16_t mode = 0;

    bool is_folder() const { return (mode & kTypeMask) == kFolder; }
    bool is_regular() const { return (mode & kTypeMask) == kRegular; }
};

// One item of a walk: an entry, or the error of one unreadable folder or entry.
using Item = core::Result<Entry>;

// True for the library packages of other applications (by extension, or TV and
// Music directly inside a folder named Movies).
bool is_app_library(const std::filesystem::path& path);

class Walk {
public:
    using Skip = std::function<bool(const std::filesystem::path&)>;

    // Lists the root at once unless it is an application library, in which
    // case the walk is empty.
    Walk(const std::filesystem::path& root, bool sorted, Skip skip = {});

    // The next item, or none at the end.
    std::optional<Item> next();

    // Deepest level entered: with 3, entries of the root and of two levels
    // below it are returned and folders on the third level are not entered.
    std::size_t max_depth = std::numeric_limits<std::size_t>::max();

private:
    struct Level {
        std::vector<Item> items;
        std::size_t front = 0;
    };

    Level list(const std::string& folder) const;

    std::vector<Level> stack_;
    std::optional<std::string> descend_;
    Skip skip_;
    bool sorted_;
};

}  // namespace vexlo::index::walk
