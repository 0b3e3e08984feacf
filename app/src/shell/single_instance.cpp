/*
 * Keeps one process at a time on a library folder and gives each folder its own application id.
 * take holds an flock on a file inside the folder for as long as the returned LibraryLock keeps
 * its descriptor open.
 */
#include "vexlo/app/shell/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "vexlo/app/shell/setup.hpp"
#include "vexlo/app/shell/shell_config.hpp"
#include "vexlo/core/cloudlib.hpp"

namespace vexlo::app::instance {

namespace fs = std::filesystem;

// Paths are compared as text after normalising, so "/a/../b" equals "/b", but symbolic links are
// not followed.
std::string application_id(const fs::path& data_folder, const std::optional<fs::path>& usual_folder) {
    const fs::path folder = data_folder.lexically_normal();
    if (usual_folder && usual_folder->lexically_normal() == folder) return std::string(kIdentifier);
    // A bus name's parts may not start with a digit.
    return fmt::format("{}.library_{:016x}", kIdentifier, core::cloudlib::fnv1a64(folder.native()));
}

std::optional<fs::path> usual_data_folder() {
    const char* home = std::getenv("HOME");
    if (!home || !*home || !fs::path(home).is_absolute()) return std::nullopt;
    return fs::path(home) / ".local" / "share" / std::string(kIdentifier);
}

// Three outcomes: an error, an empty optional when another holder has the lock, or the lock
// itself.
core::Result<std::optional<LibraryLock>> LibraryLock::take(const fs::path& data_folder) {
    if (auto made = make_private_folder(data_folder); !made) return core::fail(made.error());
    const fs::path file = data_folder / std::string(kLockFile);
    // O_CLOEXEC keeps the descriptor, and with it the lock, from passing to programs started
    // later.
    core::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return core::fail(core::VexloError::from_errno(errno, "cannot open " + file.string()));
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::optional<LibraryLock>();
        return core::fail(core::VexloError::from_errno(errno, "cannot lock " + file.string()));
    }
    return std::optional<LibraryLock>(LibraryLock(std::move(fd)));
}

}  // namespace vexlo::app::instance
