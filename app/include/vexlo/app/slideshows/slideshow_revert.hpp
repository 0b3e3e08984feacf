// What the "Desktop and screen saver" tool shows and puts back: the status of
// the system pictures the application set, and their reverts, each of which
// also turns the matching slideshow switches off.
//
// Thread safety: any thread; the library calls take the library's own lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/error.hpp"

namespace vexlo::index {
class Db;
}

namespace vexlo::app {

class CommandTable;

struct OsPart {
    bool ours = false;
    std::optional<std::string> original;  // the picture the user had before
    bool operator==(const OsPart&) const = default;
};
VEXLO_RECORD(OsPart, "OsPart", ours, original)

struct OsStatus {
    OsPart desktop;
    OsPart lock;
    OsPart saver;
    bool scheduled = false;
    bool supported = false;
    bool operator==(const OsStatus&) const = default;
};
VEXLO_RECORD(OsStatus, "OsStatus", desktop, lock, saver, scheduled, supported)

OsStatus os_status(const index::Db& db, const std::filesystem::path& data);
void revert_desktop(const index::Db& db, const std::filesystem::path& data, std::vector<std::string>& said);
void revert_lock(const index::Db& db, std::vector<std::string>& said);
void revert_saver(const index::Db& db, std::vector<std::string>& said);
void stop_daily(const index::Db& db, std::vector<std::string>& said);
// "desktop", "lock", "saver" or "daily" (exactly); anything else puts back all four.
std::vector<std::string> os_revert(const index::Db& db, const std::filesystem::path& data, const std::string& what);

class SystemOpener;

// Hands the lock-screen settings address to the system's opener; its failure text.
core::Status open_lock_screen_settings(const SystemOpener& opener);

void register_slideshow_revert_commands(CommandTable& t);

}  // namespace vexlo::app
