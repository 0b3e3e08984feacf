#include "vexlo/app/app_commands.hpp"

#include <future>

#include "vexlo/app/app.hpp"
#include "vexlo/app/command_table.hpp"
#include "vexlo/app/startup.hpp"
#include "vexlo/core/effort.hpp"

#ifndef VEXLO_COMMIT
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

void register_app_commands(CommandTable& t) {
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
        shell.post_main([&shell, done] {
            try {
                done->set_value(shell.show_window(viewer_window()));
            } catch (...) {
                done->set_value(core::fail(core::VexloError::io("the viewer window cannot be made")));
            }
        });
        auto status = result.get();
        if (!status) return Reply::failure(core::VexloError::io(status.error().text()));
        return Reply::null();
    });
}

}  // namespace vexlo::app
