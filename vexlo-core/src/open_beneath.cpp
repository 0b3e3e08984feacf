#include "vexlo/core/open_beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

namespace vexlo::core {

namespace {

// Failures below carry the system's error number (kNotRegular for a file of
// another kind); the public Result forms turn it into a VexloError.
template <class T>
using Opened = std::expected<T, int>;

std::unexpected<int> errno_failure(int err) { return std::unexpected(err); }

VexloError error_of(int err) {
    return err == kNotRegular ? VexloError::io("not a regular file") : VexloError::from_errno(err);
}

template <class T>
Result<T> as_result(Opened<T> opened) {
    if (!opened) return fail(error_of(opened.error()));
    return std::move(*opened);
}

// The root without trailing slashes ("/" stays), and what follows it in
// `path`; none when `path` does not lie below `root`.
std::optional<std::string> relative_below(std::string_view root, std::string_view path) {
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    if (root.empty() || !path.starts_with(root)) return std::nullopt;
    std::string_view rest = path.substr(root.size());
    if (root != "/" && !rest.empty() && rest.front() != '/') return std::nullopt;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return rest.empty() ? std::string(".") : std::string(rest);
}

// A component that failed because it is not a folder may be a link, which
// openat2 reports as ELOOP: the walk answers the same.
int link_or(int dir, const std::string& name, int err) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
    return err;
}

// O_PATH with O_NOFOLLOW opens a final link itself instead of refusing it.
Opened<UniqueFd> not_a_link(UniqueFd fd, int flags) {
    struct stat st {};
    if ((flags & O_PATH) && ::fstat(fd.get(), &st) == 0 && S_ISLNK(st.st_mode)) return errno_failure(ELOOP);
    return fd;
}

std::atomic<bool> g_no_openat2{false};

Opened<UniqueFd> walk_below(int root_fd, const std::string& relative, int flags);

Opened<UniqueFd> open_below(int root_fd, const std::string& relative, int flags) {
    flags |= O_CLOEXEC | O_NOFOLLOW;
    if (!g_no_openat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = std::uint64_t(flags);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        for (int tries = 0;; ++tries) {
            const long fd = ::syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how);
            if (fd >= 0) return not_a_link(UniqueFd(int(fd)), flags);
            // EAGAIN: a rename raced the lookup; the walk settles one that keeps racing.
            if (errno == EINTR || (errno == EAGAIN && tries < 8)) continue;
            if (errno == EAGAIN) break;
            // O_DIRECTORY on a final link says ENOTDIR: a link is ELOOP wherever it is.
            if (errno == ENOTDIR) return errno_failure(link_or(root_fd, relative, ENOTDIR));
            if (errno != ENOSYS) return errno_failure(errno);
            g_no_openat2.store(true, std::memory_order_relaxed);
            break;  // this kernel has no openat2: the walk serves from now on
        }
    }
    return walk_below(root_fd, relative, flags);
}

Opened<UniqueFd> open_root(const std::string& root) {
    UniqueFd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return errno_failure(errno);
    return fd;
}

// Keeps the descriptor only when it is a regular file, and lets reads block again.
Opened<OpenFile> as_regular(UniqueFd fd) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return errno_failure(errno);
    if (S_ISDIR(st.st_mode)) return errno_failure(EISDIR);
    if (!S_ISREG(st.st_mode)) return errno_failure(kNotRegular);
    if (const int fl = ::fcntl(fd.get(), F_GETFL); fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    return OpenFile{std::move(fd), std::uint64_t(st.st_size < 0 ? 0 : st.st_size)};
}

Opened<UniqueFd> walk_below(int root_fd, const std::string& relative, int flags) {
    flags |= O_CLOEXEC | O_NOFOLLOW;
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= relative.size();) {
        const std::size_t slash = std::min(relative.find('/', at), relative.size());
        std::string part = relative.substr(at, slash - at);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        at = slash + 1;
    }
    if (parts.empty()) parts.emplace_back(".");
    // The folders entered so far, so that ".." goes back without a lookup and never above the root.
    std::vector<UniqueFd> held;
    auto current = [&] { return held.empty() ? root_fd : held.back().get(); };
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == "..") {
            if (held.empty()) return errno_failure(EXDEV);
            held.pop_back();
            continue;
        }
        UniqueFd next(::openat(current(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return errno_failure(errno == ENOTDIR ? link_or(current(), parts[i], ENOTDIR) : errno);
        held.push_back(std::move(next));
    }
    const std::string& last = parts.back();
    if (last == "..") {
        if (held.empty()) return errno_failure(EXDEV);
        held.pop_back();
        UniqueFd fd(::openat(current(), ".", flags));
        if (!fd) return errno_failure(errno);
        return fd;
    }
    UniqueFd fd(::openat(current(), last.c_str(), flags));
    if (!fd) return errno_failure(errno == ENOTDIR ? link_or(current(), last, ENOTDIR) : errno);
    return not_a_link(std::move(fd), flags);
}

Opened<UniqueFd> beneath(const std::string& root, const std::string& path, int flags) {
    const auto relative = relative_below(root, path);
    if (!relative) return errno_failure(EXDEV);
    auto root_fd = open_root(root);
    if (!root_fd) return errno_failure(root_fd.error());
    return open_below(root_fd->get(), *relative, flags);
}

Opened<OpenFile> regular_beneath(const std::string& root, const std::string& path) {
    auto fd = beneath(root, path, O_RDONLY | O_NONBLOCK);
    if (!fd) return errno_failure(fd.error());
    return as_regular(std::move(*fd));
}

Opened<OpenFile> regular_at(const std::string& path, int flags) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags));
    if (!fd) return errno_failure(errno);
    return as_regular(std::move(fd));
}

}  // namespace

namespace detail {

Result<UniqueFd> open_beneath_by_walk(int root_fd, const std::string& relative, int flags) {
    return as_result(walk_below(root_fd, relative, flags));
}

}  // namespace detail

Result<UniqueFd> open_beneath(const std::string& root, const std::string& path, int flags) {
    return as_result(beneath(root, path, flags));
}

Result<OpenFile> open_regular_beneath(const std::string& root, const std::string& path) {
    return as_result(regular_beneath(root, path));
}

Result<UniqueFd> open_parent_beneath(const std::string& root, const std::string& path) {
    const auto slash = path.find_last_of('/');
    // The file's own name must lie below the root, not be the root.
    const auto relative = relative_below(root, path);
    if (slash == std::string::npos || !relative || *relative == ".") return fail(error_of(EXDEV));
    return open_beneath(root, slash == 0 ? "/" : path.substr(0, slash), O_PATH | O_DIRECTORY);
}

std::expected<OpenFile, int> open_library_file_errno(const LibraryPath& file) {
    if (file.folder.empty()) return regular_at(file.path, O_NOFOLLOW);
    return regular_beneath(file.folder, file.path);
}

Result<OpenFile> open_library_file(const LibraryPath& file) { return as_result(open_library_file_errno(file)); }

bool path_names_library_file(const LibraryPath& file) {
    auto opened = open_library_file_errno(file);
    struct stat beneath {
    }, by_path{};
    if (!opened || ::fstat(opened->fd.get(), &beneath) != 0) return false;
    if (::stat(file.path.c_str(), &by_path) != 0) return false;
    return beneath.st_dev == by_path.st_dev && beneath.st_ino == by_path.st_ino;
}

bool parent_is_beneath(const LibraryPath& file) {
    if (file.folder.empty()) return false;
    auto parent = open_parent_beneath(file.folder, file.path);
    const auto slash = file.path.find_last_of('/');
    struct stat beneath {
    }, by_path{};
    if (!parent || slash == std::string::npos || ::fstat(parent->get(), &beneath) != 0) return false;
    if (::stat(slash == 0 ? "/" : file.path.substr(0, slash).c_str(), &by_path) != 0) return false;
    return S_ISDIR(by_path.st_mode) && beneath.st_dev == by_path.st_dev && beneath.st_ino == by_path.st_ino;
}

std::string open_error_text(int err) { return err == kNotRegular ? "not a regular file" : VexloError::errno_text(err); }

Result<OpenFile> open_regular(const std::string& path) { return as_result(regular_at(path, 0)); }

Result<OpenFile> open_regular_nofollow(const std::string& path) { return as_result(regular_at(path, O_NOFOLLOW)); }

Result<UniqueFd> open_folder(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fail(error_of(errno));
    return fd;
}

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace vexlo::core
