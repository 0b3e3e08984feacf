/*
 * Registers the app-level commands: work effort, activity, performance report, build details,
 * poster saving and window control. Handlers take what they need from the Invocation and turn the
 * outcome into a Reply, which is a value as JSON text, null or a failure. Three commands share one
 * handler that refuses them. Opening the viewer crosses threads: it posts to the main thread and
 * waits for the answer.
 */
#include "vexlo/app/app_commands.hpp"

#include <cstdio>
#include <future>

#include "vexlo/app/app.hpp"
#include "vexlo/app/app_state.hpp"
#include "vexlo/app/media_routes.hpp"
#include "vexlo/app/command_table.hpp"
#include "vexlo/app/startup.hpp"
#include "vexlo/core/activity.hpp"
#include "vexlo/core/effort.hpp"
#include "vexlo/core/perf.hpp"

#ifndef VEXLO_COMMIT
// Defaults that let the file compile when the build passes neither macro; build_info then reports
// modified as false.
#define VEXLO_COMMIT ""
#endif
#ifndef VEXLO_MODIFIED
#define VEXLO_MODIFIED 0
#endif

namespace vexlo::app {

namespace {

Reply boolean(bool b) { return Reply::value(b ? "true" : "false"); }

Reply debug_only(Invocation&) {
    return Reply::failure(core::VexloError::unsupported("only available in debug builds"));
}

}  // namespace

core::Status set_effort(const AppState& state, std::uint8_t level) {
    core::effort::set_level(level);
    // Read back, so the number stored and logged is the one core::effort holds after set_level,
    // whatever was passed in.
    const std::uint8_t now = core::effort::level();
    // A failed write keeps the new level for this run; the stored one stays.
    if (auto stored = state.db.set_setting("work.effort", std::to_string(now)); !stored) return stored;
    std::fprintf(stderr, "[perf] effort set to %s (%u photos at once)\n",
                 std::string(core::effort::level_name(now)).c_str(),
                 core::effort::workers_for(now, core::effort::available_parallelism()));
    return {};
}

void register_app_commands(CommandTable& t) {
    t.handle("set_effort", [](Invocation& inv) {
        auto done = set_effort(*inv.state, std::uint8_t(inv.args.u64("level")));
        return done ? Reply::null() : Reply::failure(done.error());
    });
    t.handle("activity_snapshot", [](Invocation& inv) {
        // With no activity the reply is a default snapshot, so the caller still gets a value and
        // not a failure.
        if (!inv.state->activity) return Reply::value(core::Snapshot{}.to_json());
        return Reply::value(inv.state->activity->snapshot().to_json());
    });
    t.handle("save_poster", [](Invocation& inv) {
        auto saved = save_poster(*inv.state, inv.args.i64("id"), inv.args.bytes("bytes"));
        return saved ? Reply::null() : Reply::failure_text(saved.error().text());
    });
    t.handle("perf_report", [](Invocation&) { return Reply::value(core::perf::report().to_json()); });
    t.handle("perf_reset", [](Invocation&) {
        core::perf::reset();
        return Reply::null();
    });
    t.handle("get_effort", [](Invocation&) { return Reply::value(std::to_string(core::effort::level())); });
    t.handle("is_debug_build", [](Invocation&) { return boolean(false); });
    t.handle("saver_hold", [](Invocation&) { return boolean(false); });
    t.handle("photos_library_available", [](Invocation&) { return boolean(true); });
    t.handle("is_saver_mode", [](Invocation& inv) { return boolean(saver_arg(inv.app.args()) == 1); });
    t.handle("build_info", [](Invocation&) {
        return Reply::value("{\"commit\":" + json_string(VEXLO_COMMIT) +
                            ",\"modified\":" + (VEXLO_MODIFIED ? "true" : "false") + "}");
    });
    t.handle("data_folder_path", debug_only);
    t.handle("open_data_folder", debug_only);
    t.handle("reset_library", debug_only);
    t.handle("quit_app", [](Invocation& inv) {
        inv.app.shell().request_exit(0);
        return Reply::null();
    });
    t.handle("open_viewer_window", [](Invocation& inv) {
        // Runs on an async worker; the window itself is made on the main thread.
        auto done = std::make_shared<std::promise<core::Status>>();
        auto result = done->get_future();
        Shell& shell = inv.app.shell();
        // The closure shares ownership of the promise, which therefore lives until set_value has
        // returned, even when this handler has already woken and left. An exception on the main
        // thread has to become a failed status, or get() below would go on waiting.
        shell.post_main([&shell, done] {
            try {
                done->set_value(shell.show_window(viewer_window()));
            } catch (...) {
                done->set_value(core::fail(core::VexloError::io("the viewer window cannot be made")));
            }
        });
        // Blocks until the main thread has run the closure, so this handler must not run there
        // itself: it could end up waiting for its own thread.
        auto status = result.get();
        if (!status) return Reply::failure(core::VexloError::io(status.error().text()));
        return Reply::null();
    });
}

}  // namespace vexlo::app
