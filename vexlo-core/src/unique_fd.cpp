#include "vexlo/core/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace vexlo::core {

void UniqueFd::reset(int fd) {
    // A close that fails here has nothing left to save; the written-file
    // paths call close() and answer its error.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Status UniqueFd::close() {
    if (fd_ < 0) return {};
    if (::close(release()) != 0) return fail(VexloError::from_errno(errno));
    return {};
}

}  // namespace vexlo::core
