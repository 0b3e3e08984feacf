// Status and reverts of the system pictures. Nothing of the system is changed
// on this platform, so the status reports nothing as ours; the reverts still
// turn the slideshow switches off and say so.
#include "vexlo/app/slideshows/slideshow_revert.hpp"

#include <cstdio>

#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/slideshows.hpp"
#include "vexlo/app/slideshows/slideshow_os.hpp"
#include "vexlo/app/handoff/system_opener.hpp"
#include "vexlo/index/slideshows/slideshow_store.hpp"
#include "vexlo/index/storage/db.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;

namespace {

// A switch that cannot be cleared leaves the sentences as they are: logged only.
void clear(const index::Db& db, bool desktop, bool lock, bool saver) {
    // Each true turns that switch off; false leaves it as it is.
    if (auto st = index::SlideshowStore(db).clear_switches(desktop, lock, saver); !st)
        std::fprintf(stderr, "[slideshow] the switches could not be cleared: %s\n", st.error().log_form().c_str());
}

}  // namespace

// Only the desktop is looked at; the other fields keep their defaults. The original is filled in
// only while our picture is showing.
OsStatus os_status(const index::Db& db, const fs::path& data) {
    OsStatus s;
    s.desktop.ours = is_ours(desktop_get().path, data);
    if (s.desktop.ours)
        if (auto original = desktop_original(db)) s.desktop.original = original->path;
    return s;
}

void revert_desktop(const index::Db& db, const fs::path& data, std::vector<std::string>& said) {
    // The switch goes off first, so a later slideshow_apply does not remember and replace the
    // desktop again.
    clear(db, true, false, false);
    const bool ours = is_ours(desktop_get().path, data);
    auto restored = restore_desktop(db, data);
    // If our picture is showing and nothing came back, no original was remembered, because
    // restore_desktop answers with a sentence when it has one. If it is not showing, there is
    // nothing to undo.
    if (restored.empty())
        said.emplace_back(ours ? "Vexlo does not know which picture was your desktop. Choose one in Windows settings."
                               : "Your desktop picture is already your own.");
    said.insert(said.end(), restored.begin(), restored.end());
}

void revert_lock(const index::Db& db, std::vector<std::string>& said) {
    clear(db, false, true, false);
    said.emplace_back("Your lock screen picture is already your own.");
}

void revert_saver(const index::Db& db, std::vector<std::string>& said) {
    clear(db, false, false, true);
    said.emplace_back("Vexlo is not your screen saver.");
}

void stop_daily(const index::Db& db, std::vector<std::string>& said) {
    // Clears the desktop and lock switches but leaves the screen saver's on.
    clear(db, true, true, false);
    // With false the only possible sentence is that the program's own path is not known.
    auto tasks = sync_tasks(false);
    said.insert(said.end(), tasks.begin(), tasks.end());
    said.emplace_back("The daily photo is stopped. The pictures now on your desktop and lock screen stay.");
}

// Any text other than the four names, the empty one included, reverts everything.
std::vector<std::string> os_revert(const index::Db& db, const fs::path& data, const std::string& what) {
    std::vector<std::string> said;
    if (what == "lock") {
        revert_lock(db, said);
    } else if (what == "saver") {
        revert_saver(db, said);
    } else if (what == "daily") {
        stop_daily(db, said);
    } else if (what == "desktop") {
        revert_desktop(db, data, said);
    } else {
        revert_desktop(db, data, said);
        revert_lock(db, said);
        revert_saver(db, said);
        // The two switches are already off by now; this call clears them again and adds its own
        // closing sentence.
        stop_daily(db, said);
    }
    return said;
}

core::Status open_lock_screen_settings(const SystemOpener& opener) {
    // A fixed address, no outside input: the system's opener alone decides what it shows.
    return opener.open("ms-settings:lockscreen");
}

// Status and revert need the data folder to recognise our pictures, so they fail without it;
// opening the settings does not.
void register_slideshow_revert_commands(CommandTable& t) {
    using commands::slideshows::In;
    t.on([](const In<"os_status">& in) -> core::Result<OsStatus> {
        auto data = data_folder_of(in.state());
        if (!data) return core::fail(data.error());
        return os_status(in.state().db, *data);
    });
    t.on([](const In<"os_revert">& in) -> core::Result<std::vector<std::string>> {
        auto data = data_folder_of(in.state());
        if (!data) return core::fail(data.error());
        return os_revert(in.state().db, *data, in.get<"what">());
    });
    // The opener is dereferenced here, so the state must hold one when the command runs.
    t.on([](const In<"open_lock_screen_settings">& in) { return open_lock_screen_settings(*in.state().system); });
}

}  // namespace vexlo::app
