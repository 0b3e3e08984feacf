// A small disk of its own for a test: a tmpfs of a few megabytes mounted at a
// fresh folder, which a test fills to the last byte and frees again. The
// process first moves into a mount namespace of its own, so the mount is
// private to it (and to the programs it starts) and goes with it however the
// test ends. Mounting needs the right to (root on CI); where it is refused,
// `make` answers why and the test skips with that sentence.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vexlo::testing {

class SmallDisk {
public:
    // A tmpfs of `bytes` at a fresh folder, or at the empty folder `at` (made
    // when missing); none, with `why` filled, when it cannot be mounted.
    static std::optional<SmallDisk> make(std::uint64_t bytes, std::string& why, const std::filesystem::path& at = {}) {
        if (!private_mounts(why)) return std::nullopt;
        std::string where = at.empty() ? std::string("/tmp/vexlo-small-disk-XXXXXX") : at.string();
        std::error_code ec;
        if (at.empty() ? !::mkdtemp(where.data()) : (std::filesystem::create_directories(at, ec), ec.value() != 0)) {
            why = std::string("no folder to mount on: ") + std::strerror(at.empty() ? errno : ec.value());
            return std::nullopt;
        }
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            why = std::string("a tmpfs cannot be mounted here (") + std::strerror(errno) +
                  "); the full-disk cases run on the fault-injecting layer instead";
            ::rmdir(where.c_str());
            return std::nullopt;
        }
        return SmallDisk(where);
    }

    SmallDisk(SmallDisk&& other) noexcept : root_(std::exchange(other.root_, {})) {}
    SmallDisk& operator=(SmallDisk&&) = delete;
    ~SmallDisk() {
        if (root_.empty()) return;
        ::umount2(root_.c_str(), MNT_DETACH);
        ::rmdir(root_.c_str());
    }

    const std::filesystem::path& root() const { return root_; }

    // Makes the disk `bytes` large, as a user who makes room does.
    bool grow(std::uint64_t bytes) {
        const std::string options = "size=" + std::to_string(bytes);
        return ::mount(nullptr, root_.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }

    // Fills what is left with a filler file; answers the bytes it took.
    std::uint64_t fill() {
        const auto path = root_ / ".filler";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return 0;
        std::vector<char> block(64 * 1024, 'x');
        std::uint64_t taken = 0;
        for (std::size_t n = block.size(); n > 0;) {
            const ssize_t w = ::write(fd, block.data(), n);
            if (w > 0)
                taken += std::uint64_t(w);
            else if (n > 1)
                n /= 2;  // the last pages, then the last bytes
            else
                break;
        }
        ::fsync(fd);
        ::close(fd);
        return taken;
    }
    // Leaves about `bytes` free (all the filler's room when it is smaller).
    void free_up(std::uint64_t bytes) {
        const auto path = root_ / ".filler";
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (ec) return;
        std::filesystem::resize_file(path, size > bytes ? size - bytes : 0, ec);
    }

private:
    explicit SmallDisk(std::filesystem::path root) : root_(std::move(root)) {}

    static bool private_mounts(std::string& why) {
        static int done = -1;
        static std::string reason;
        if (done < 0) {
            done = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
            if (!done)
                reason = std::string("no mount namespace of its own here (") + std::strerror(errno) +
                         "); the full-disk cases run on the fault-injecting layer instead";
        }
        why = reason;
        return done == 1;
    }

    std::filesystem::path root_;
};

}  // namespace vexlo::testing
