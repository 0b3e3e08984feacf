// A FileOps for tests that fails what it is told to: the n-th write, every
// write once a byte budget is spent (a disk that fills), a sync or a rename,
// each with the error number asked for. It counts what it let through, and
// while it is in force (ScopedFileOps) every writer of the process uses it.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "vexlo/core/file_ops.hpp"

namespace vexlo::testing {

class FaultyFileOps : public core::SystemFileOps {
public:
    // Writes beyond this many bytes in all fail with `full_errno` (a short
    // write first, as a real disk does).
    std::atomic<std::uint64_t> byte_budget{std::numeric_limits<std::uint64_t>::max()};
    std::atomic<int> full_errno{ENOSPC};
    // 1-based numbers of the call to fail (0: none), and the error it fails with.
    std::atomic<int> fail_fsync_at{0};
    std::atomic<int> fail_rename_at{0};
    std::atomic<int> fail_close_at{0};
    std::atomic<int> fault_errno{EIO};

    std::atomic<std::uint64_t> written{0};
    std::atomic<int> fsyncs{0};
    std::atomic<int> renames{0};
    std::atomic<int> closes{0};

    ssize_t write(int fd, const void* data, std::size_t n) override {
        const std::uint64_t before = written.load();
        const std::uint64_t budget = byte_budget.load();
        if (before >= budget) {
            errno = full_errno.load();
            return -1;
        }
        const std::size_t allowed = std::size_t(std::min<std::uint64_t>(n, budget - before));
        const ssize_t w = core::SystemFileOps::write(fd, data, allowed);
        if (w > 0) written += std::uint64_t(w);
        return w;
    }
    int fsync(int fd) override {
        if (++fsyncs == fail_fsync_at.load()) {
            errno = fault_errno.load();
            return -1;
        }
        return core::SystemFileOps::fsync(fd);
    }
    int close(int fd) override {
        const int r = core::SystemFileOps::close(fd);
        if (++closes == fail_close_at.load()) {
            errno = fault_errno.load();
            return -1;
        }
        return r;
    }
    int rename_at(int dir, const char* from, const char* to, bool replace) override {
        if (++renames == fail_rename_at.load()) {
            errno = fault_errno.load();
            return -1;
        }
        return core::SystemFileOps::rename_at(dir, from, to, replace);
    }
};

}  // namespace vexlo::testing
