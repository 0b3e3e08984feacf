/*
 * Tells how many bytes are free for a path that may not exist yet, by climbing to the nearest
 * folder that does.
 */
#include "vexlo/index/inbox.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <system_error>

namespace vexlo::index::inbox {

namespace fs = std::filesystem;

core::Result<std::uint64_t> free_space(const fs::path& path) {
    // statvfs takes a C string, which would end at the NUL and name a different path.
    if (path.native().find('\0') != std::string::npos)
        return core::fail(core::VexloError::invalid("the path has a NUL in it"));
    fs::path at = path;
    std::error_code ec;
    while (at.has_parent_path() && at.parent_path() != at && !fs::is_directory(at, ec)) at = at.parent_path();
    struct statvfs st {};
    if (::statvfs(at.c_str(), &st) != 0) return core::fail(core::VexloError::from_errno(errno));
    // f_bavail leaves out blocks reserved for privileged users.
    return std::uint64_t(st.f_bavail) * std::uint64_t(st.f_frsize);
}

}  // namespace vexlo::index::inbox
