// FileOps: the few system calls through which Vexlo's writers put bytes on
// disk and name them (create a part file, write, sync, close, rename, remove).
// One real implementation calls the system; a test may put a fault-injecting
// one in its place for the whole process, to fail any write, sync or rename,
// or to report a full disk, and so prove that nothing half-written is named.
//
// Every call answers as the system call does: -1 (or a negative count) with
// errno set on failure. Thread-safe: the system version has no state, and the
// one in force is swapped atomically; a replacement must be thread-safe too.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace vexlo::core {

class FileOps {
public:
    virtual ~FileOps() = default;

    // A new file `name` in the open folder `dir`, for writing only: never an
    // existing one, never through a final link.
    virtual int create_at(int dir, const char* name, mode_t mode) = 0;
    virtual ssize_t write(int fd, const void* data, std::size_t n) = 0;
    virtual int fsync(int fd) = 0;
    virtual int close(int fd) = 0;
    // `from` to `to`, both in the open folder `dir`. Without `replace` a name
    // that is taken fails with EEXIST and nothing moves.
    virtual int rename_at(int dir, const char* from, const char* to, bool replace) = 0;
    virtual int unlink_at(int dir, const char* name) = 0;
};

// The system's calls.
class SystemFileOps : public FileOps {
public:
    int create_at(int dir, const char* name, mode_t mode) override;
    ssize_t write(int fd, const void* data, std::size_t n) override;
    int fsync(int fd) override;
    int close(int fd) override;
    int rename_at(int dir, const char* from, const char* to, bool replace) override;
    int unlink_at(int dir, const char* name) override;
};

// The calls in force: the system's unless a test has put others in place.
FileOps& file_ops();

// Puts `ops` in force until this value goes (tests only); not nested across threads.
class ScopedFileOps {
public:
    explicit ScopedFileOps(FileOps& ops);
    ~ScopedFileOps();
    ScopedFileOps(const ScopedFileOps&) = delete;
    ScopedFileOps& operator=(const ScopedFileOps&) = delete;

private:
    FileOps* before_;
};

}  // namespace vexlo::core
