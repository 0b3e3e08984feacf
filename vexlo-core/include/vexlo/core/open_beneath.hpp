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
#include <string>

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
