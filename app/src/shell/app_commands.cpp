/*
 * Binds the commands for effort, activity, notices, performance figures, posters, build facts,
 * quitting and the viewer window. Each handler is a lambda whose In type names its row in the
 * table, and most answer directly from the state or from a core function. The viewer window is the
 * exception: its handler passes the work to the main thread and waits for the outcome.
 */
#include "vexlo/app/shell/app_commands.hpp"

#include <cstdio>
#include <future>

#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/media_routes.hpp"
#include "vexlo/app/shell/notices.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/imports.hpp"
#include "vexlo/app/commands/shell.hpp"
#include "vexlo/app/commands/slideshows.hpp"
#include "vexlo/app/slideshows/slideshow_os.hpp"
#include "vexlo/app/shell/startup.hpp"
#include "vexlo/core/activity.hpp"
#include "vexlo/core/effort.hpp"
#include "vexlo/core/perf.hpp"
#include "vexlo/index/storage/setting_store.hpp"

namespace vexlo::app {

namespace {

// The developer tools: this build is never a debug build.
core::VexloError debug_only() { return core::VexloError::unsupported("only available in debug builds"); }

}  // namespace

core::Status set_effort(const AppState& state, std::uint8_t level) {
    core::effort::set_level(level);
    // The level is read back, so the level in force is what gets stored and logged, not the number
    // asked for.
    const std::uint8_t now = core::effort::level();
    // A failed write keeps the new level for this run; the stored one stays.
    if (auto stored = index::SettingStore(state.db).set_setting("work.effort", std::to_string(now)); !stored)
        return stored;
    std::fprintf(stderr, "[perf] effort set to %s (%u photos at once)\n",
                 std::string(core::effort::level_name(now)).c_str(),
                 core::effort::workers_for(now, core::effort::available_parallelism()));
    return {};
}

void register_app_commands(CommandTable& t) {
    using commands::shell::In;
    t.on([](const In<"set_effort">& in) { return set_effort(in.state(), in.get<"level">()); });
    t.on([](const In<"activity_snapshot">& in) {
        const auto& activity = in.state().activity;
        // Without an activity the caller still gets a valid, empty snapshot.
        return activity ? activity->snapshot() : core::Snapshot{};
    });
    t.on([](const In<"save_poster">& in) -> core::Status {
        auto saved = save_poster(in.state(), in.get<"id">(), in.get<"bytes">());
        // Whatever went wrong in saving reaches the caller as an invalid-input error with the
        // original text.
        if (!saved) return core::fail(core::VexloError::invalid(saved.error().text()));
        return {};
    });
    t.on([](const In<"current_notices">& in) {
        const auto& board = in.state().notices;
        return board ? board->current() : std::vector<Notice>{};
    });
    t.on([](const In<"perf_report">&) { return core::perf::report(); });
    t.on([](const In<"perf_reset">&) {
        core::perf::reset();
        return core::Status{};
    });
    t.on([](const In<"get_effort">&) { return core::effort::level(); });
    t.on([](const In<"is_debug_build">&) { return false; });
    t.on([](const In<"saver_hold">&) { return false; });
    t.on([](const commands::slideshows::In<"is_saver_mode">& in) { return saver_arg(in.app().args()) == 1; });
    t.on([](const In<"build_info">&) { return build_info(); });
    // These three rows always fail, but they need handlers all the same: require_every_handler
    // aborts on a row without one.
    t.on([](const In<"data_folder_path">&) -> core::Result<std::string> { return core::fail(debug_only()); });
    t.on([](const In<"open_data_folder">&) -> core::Status { return core::fail(debug_only()); });
    t.on([](const In<"reset_library">&) -> core::Status { return core::fail(debug_only()); });
    t.on([](const In<"quit_app">& in) {
        saver_log("quit");
        in.app().shell().request_exit(0);
        return core::Status{};
    });
    t.on([](const In<"open_viewer_window">& in) -> core::Status {
        // Runs on an async worker; the window itself is made on the main thread.
        auto done = std::make_shared<std::promise<core::Status>>();
        // The future stays with this worker, while the posted task holds its own share of the
        // promise.
        auto result = done->get_future();
        Shell& shell = in.app().shell();
        shell.post_main([&shell, done] {
            try {
                done->set_value(shell.show_window(viewer_window()));
            } catch (...) {
                // An exception has to be answered too. This handler also holds the promise, so it
                // would not break when the task goes away, and result.get() would wait for ever.
                done->set_value(core::fail(core::VexloError::io("the viewer window cannot be made")));
            }
        });
        // Blocks until the main thread has run the task, so this handler must not itself occupy
        // the main thread.
        auto status = result.get();
        if (!status) return core::fail(core::VexloError::io(status.error().text()));
        return {};
    });
}

}  // namespace vexlo::app
