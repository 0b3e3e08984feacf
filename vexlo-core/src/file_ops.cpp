/*
 * Sends low-level file calls through one replaceable FileOps object, which at the start is a thin
 * wrapper over the system calls. file_ops() reads the current object from an atomic pointer; a
 * ScopedFileOps swaps in another and puts the earlier one back when destroyed. Scopes must
 * therefore end in reverse order, and a replacement must outlive its scope, since the pointer owns
 * nothing.
 */
#include "vexlo/core/file_ops.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace vexlo::core {

namespace {

SystemFileOps g_system;
std::atomic<FileOps*> g_current{&g_system};

}  // namespace

int SystemFileOps::create_at(int dir, const char* name, mode_t mode) {
    return ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

ssize_t SystemFileOps::write(int fd, const void* data, std::size_t n) { return ::write(fd, data, n); }

int SystemFileOps::fsync(int fd) { return ::fsync(fd); }

int SystemFileOps::close(int fd) { return ::close(fd); }

int SystemFileOps::rename_at(int dir, const char* from, const char* to, bool replace) {
    if (replace) return ::renameat(dir, from, dir, to);
    if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
    // Other errors, such as EEXIST for a taken name, go straight to the caller; these two lead to
    // the link fallback.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the flag: a hard link refuses a taken name too.
    if (::linkat(dir, from, dir, to, 0) != 0) return -1;
    ::unlinkat(dir, from, 0);
    return 0;
}

int SystemFileOps::unlink_at(int dir, const char* name) { return ::unlinkat(dir, name, 0); }

FileOps& file_ops() { return *g_current.load(std::memory_order_acquire); }

ScopedFileOps::ScopedFileOps(FileOps& ops) : before_(g_current.exchange(&ops, std::memory_order_acq_rel)) {}

ScopedFileOps::~ScopedFileOps() { g_current.store(before_, std::memory_order_release); }

}  // namespace vexlo::core
