// Small helpers for the walking and scanning tests: temporary trees and a way
// to run code as a user who is refused a folder, also when the tests run as root.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace vexlo::index::testing {

namespace fs = std::filesystem;

// A fresh folder under the system temporary folder, removed with everything in it.
class TempTree {
public:
    TempTree() {
        std::string templ = (fs::temp_directory_path() / "vexlo-scan-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        root_ = fs::path(templ);
    }
    ~TempTree() {
        // Give back any permission a test took away so that the tree can go.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, ec);
        }
        fs::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const fs::path& root() const { return root_; }

    fs::path dir(const fs::path& rel) const {
        fs::create_directories(root_ / rel);
        return root_ / rel;
    }

    // Writes a file (and its folders) holding the given bytes.
    fs::path file(const fs::path& rel, const std::string& bytes = "x") const {
        const fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

private:
    fs::path root_;
};

// Sets a file's modification time in milliseconds since 1970.
inline void set_mtime_ms(const fs::path& p, long long ms) {
    struct timespec times[2];
    times[0].tv_sec = ms / 1000;
    times[0].tv_nsec = (ms % 1000) * 1000000;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Runs fn as a user who is bound by file permissions and returns what it
// answered, or none when no such user could be had (the caller skips).
// As root the work runs in a forked child that becomes "nobody" after the
// tree was handed to that user; otherwise it runs here directly.
inline std::optional<std::string> run_unprivileged(const fs::path& tree, const std::function<std::string()>& fn) {
    if (::geteuid() != 0) return fn();
    constexpr uid_t kNobody = 65534;
    std::error_code ec;
    if (::chown(tree.c_str(), kNobody, kNobody) != 0) return std::nullopt;
    for (auto it = fs::recursive_directory_iterator(tree, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (::lchown(it->path().c_str(), kNobody, kNobody) != 0) return std::nullopt;
    }
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::close(fds[0]);
        int code = 3;
        if (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) {
            const std::string out = fn();
            code = ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 4;
        }
        ::_exit(code);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

}  // namespace vexlo::index::testing
