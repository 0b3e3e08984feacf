// UniqueFd: owns one file descriptor and closes it when it goes, on every
// path. Move-only. close() is for the one place where a failed close matters
// (a written file): it answers the error and leaves nothing open. OpenDir does
// the same for a folder listing.
//
// Not thread-safe: one owner at a time, like the descriptor itself.
#pragma once

#include <dirent.h>

#include <memory>
#include <utility>

#include "vexlo/core/error.hpp"

namespace vexlo::core {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Hands the descriptor on; this holder no longer closes it.
    int release() { return std::exchange(fd_, -1); }
    // Closes the descriptor held (if any) and takes `fd`.
    void reset(int fd = -1);
    // Closes now and answers a failed close as an Io error.
    Status close();

private:
    int fd_ = -1;
};

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using OpenDir = std::unique_ptr<DIR, CloseDir>;

}  // namespace vexlo::core
