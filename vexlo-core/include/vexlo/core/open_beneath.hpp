// Opening files by path without being led elsewhere.
//
// A library file is opened beneath its library folder: the folder itself is
// the user's choice and is followed like any path, but no component below it
// may be a symbolic link, so a subfolder swapped for a link after the scan
// leads nowhere. Paths the user names (a zip, a folder) are opened without
// blocking on a pipe or a device and must be what they claim to be.
//
// Plain functions without shared state: safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "vexlo/core/error.hpp"
#include "vexlo/core/unique_fd.hpp"

namespace vexlo::core {

// A regular file open for reading and its size when it was opened.
struct OpenFile {
    UniqueFd fd;
    std::uint64_t size = 0;
};

// `path` opened with `flags` (O_CLOEXEC and O_NOFOLLOW are added) from the
// folder `root`, which `path` must lie below as text. No component after
// `root` is followed when it is a symbolic link, and ".." may not leave it.
// A crossed link fails as Io ELOOP, a path outside `root` as Io EXDEV.
Result<UniqueFd> open_beneath(const std::string& root, const std::string& path, int flags);

// The regular file at `path` beneath `root`, for reading; anything but a
// regular file (a folder, a pipe, a device) fails as Io.
Result<OpenFile> open_regular_beneath(const std::string& root, const std::string& path);

// The folder that holds `path`, opened beneath `root` (for *at calls on the
// file's name, which is the last component of `path`).
Result<UniqueFd> open_parent_beneath(const std::string& root, const std::string& path);

// Where a library file lies: its path and the library folder it is opened
// beneath. An empty folder stands for a file the program keeps itself (a
// cloud item's copy, a made file): it is opened by its path, without
// following a final link.
// A bare path converts to the second kind, so that readers take either.
struct LibraryPath {
    LibraryPath() = default;
    LibraryPath(std::string file) : path(std::move(file)) {}  // NOLINT: a made file
    LibraryPath(const char* file) : path(file) {}             // NOLINT: a made file
    LibraryPath(std::string library_folder, std::string file)
        : folder(std::move(library_folder)), path(std::move(file)) {}

    std::string folder;
    std::string path;
    bool operator==(const LibraryPath&) const = default;
};

// The library file for reading, beneath its folder (open_regular_beneath).
Result<OpenFile> open_library_file(const LibraryPath& file);
// The same with the system's error number, for callers that word their own
// failures (kNotRegular for a file of another kind); open_error_text words
// it as the system does, without the number.
inline constexpr int kNotRegular = -1;
std::expected<OpenFile, int> open_library_file_errno(const LibraryPath& file);
std::string open_error_text(int err);

// True when `file.path`, looked up as any path is (links followed), names the
// very regular file found beneath its folder. For hand-offs that can give
// another program only a path: a path that now crosses a link swapped in
// below the folder names another file, or none.
bool path_names_library_file(const LibraryPath& file);

// True when the folder holding `file.path`, looked up as any path is, is the
// very folder found beneath `file.folder`: for writing a new file beside a
// library file, never into what a link swapped in leads to.
bool parent_is_beneath(const LibraryPath& file);

// A file named by the user, for reading: opened without blocking (a named
// pipe or a device cannot hold the caller) and kept only when it is a
// regular file; the final component may be a link.
Result<OpenFile> open_regular(const std::string& path);
// The same with the final component never followed: a link fails as Io.
Result<OpenFile> open_regular_nofollow(const std::string& path);

// A folder named by the user: Io ENOTDIR when it is anything but a folder.
Result<UniqueFd> open_folder(const std::string& path);

// "/proc/self/fd/N": a name of an open descriptor, for readers that take
// only a path. It names the open file itself, not the path it came from.
std::string fd_path(int fd);

namespace detail {
// open_beneath by a walk of one component at a time, for kernels without
// openat2; the same answers.
Result<UniqueFd> open_beneath_by_walk(int root_fd, const std::string& relative, int flags);
}  // namespace detail

}  // namespace vexlo::core
