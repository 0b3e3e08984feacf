// One running Vexlo per library. The desktop host claims its library's
// application id on the session bus, so a second start hands over to the
// running one; beside that, and alone where there is no session bus, a lock
// file beside the library file keeps a second start from opening the same
// library. The kernel lets go of the lock when the process ends, however it
// ends, so a crash never leaves a library locked.
//
// Thread safety: plain values; a LibraryLock is owned by the start-up.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vexlo/core/error.hpp"
#include "vexlo/core/unique_fd.hpp"

namespace vexlo::app::instance {

// What a refused second start tells the user.
inline constexpr std::string_view kAlreadyRunning =
    "Vexlo is already running with this library. Switch to its window, or quit it before starting Vexlo again.";

// The lock file's name, beside "vexlo.db".
inline constexpr std::string_view kLockFile = "vexlo.db.lock";

// The session-bus id of the Vexlo of a data folder: the program's identifier
// for the usual folder, with a part of its own for any other folder (a library
// tried out under another XDG_DATA_HOME runs beside the usual one).
std::string application_id(const std::filesystem::path& data_folder,
                           const std::optional<std::filesystem::path>& usual_folder);
// The usual data folder: the one without XDG_DATA_HOME; none without HOME.
std::optional<std::filesystem::path> usual_data_folder();

class LibraryLock {
public:
    // Makes the data folder when it is missing and takes its lock; none when
    // another process holds it. Fails when the lock file cannot be made.
    static core::Result<std::optional<LibraryLock>> take(const std::filesystem::path& data_folder);

private:
    explicit LibraryLock(core::UniqueFd fd) : fd_(std::move(fd)) {}
    core::UniqueFd fd_;
};

}  // namespace vexlo::app::instance
