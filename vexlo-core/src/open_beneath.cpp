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

std::unexpected<VexloError> errno_failure(int err) { return fail(VexloError::from_errno(err)); }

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
Result<UniqueFd> not_a_link(UniqueFd fd, int flags) {
    struct stat st {};
    if ((flags & O_PATH) && ::fstat(fd.get(), &st) == 0 && S_ISLNK(st.st_mode)) return errno_failure(ELOOP);
    return fd;
}

std::atomic<bool> g_no_openat2{false};

Result<UniqueFd> open_below(int root_fd, const std::string& relative, int flags) {
    flags |= O_CLOEXEC | O_NOFOLLOW;
    if (!g_no_openat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = std::uint64_t(flags);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        for (;;) {
            const long fd = ::syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how);
            if (fd >= 0) return not_a_link(UniqueFd(int(fd)), flags);
            if (errno == EINTR || errno == EAGAIN) continue;  // EAGAIN: a rename raced the lookup
            // O_DIRECTORY on a final link says ENOTDIR: a link is ELOOP wherever it is.
            if (errno == ENOTDIR) return errno_failure(link_or(root_fd, relative, ENOTDIR));
            if (errno != ENOSYS) return errno_failure(errno);
            g_no_openat2.store(true, std::memory_order_relaxed);
            break;
        }
    }
    return detail::open_beneath_by_walk(root_fd, relative, flags);
}

Result<UniqueFd> open_root(const std::string& root) {
    UniqueFd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return errno_failure(errno);
    return fd;
}

// Keeps the descriptor only when it is a regular file, and lets reads block again.
Result<OpenFile> as_regular(UniqueFd fd) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return errno_failure(errno);
    if (S_ISDIR(st.st_mode)) return errno_failure(EISDIR);
    if (!S_ISREG(st.st_mode)) return fail(VexloError::io("not a regular file"));
    if (const int fl = ::fcntl(fd.get(), F_GETFL); fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    return OpenFile{std::move(fd), std::uint64_t(st.st_size < 0 ? 0 : st.st_size)};
}

}  // namespace

namespace detail {

Result<UniqueFd> open_beneath_by_walk(int root_fd, const std::string& relative, int flags) {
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

}  // namespace detail

Result<UniqueFd> open_beneath(const std::string& root, const std::string& path, int flags) {
    const auto relative = relative_below(root, path);
    if (!relative) return errno_failure(EXDEV);
    auto root_fd = open_root(root);
    if (!root_fd) return fail(root_fd.error());
    return open_below(root_fd->get(), *relative, flags);
}

Result<OpenFile> open_regular_beneath(const std::string& root, const std::string& path) {
    auto fd = open_beneath(root, path, O_RDONLY | O_NONBLOCK);
    if (!fd) return fail(fd.error());
    return as_regular(std::move(*fd));
}

Result<UniqueFd> open_parent_beneath(const std::string& root, const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return errno_failure(EXDEV);
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    // The file's own name must lie below the root, not be the root.
    if (!relative_below(root, path) || *relative_below(root, path) == ".") return errno_failure(EXDEV);
    return open_beneath(root, parent, O_PATH | O_DIRECTORY);
}

Result<OpenFile> open_regular(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return errno_failure(errno);
    return as_regular(std::move(fd));
}

Result<OpenFile> open_regular_nofollow(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return errno_failure(errno);
    return as_regular(std::move(fd));
}

Result<UniqueFd> open_folder(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return errno_failure(errno);
    return fd;
}

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace vexlo::core
